/*
 * Hands each write call of a process to another process, which answers it when it chooses.
 * HeldWrites::install runs in the process to be watched and sends the filter's listener over a
 * socket; receive picks it up at the other end, and the remaining functions work on that listener.
 * A write that has been handed over blocks its thread until letGo answers it by its id, so the
 * seccomp_notif of a held write must be kept to release it later.
 */
#include "HeldWrites.h"

#include <linux/filter.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace lumora {

namespace {

// Sends one data byte in either case, because a stream socket passes a descriptor only along with
// real data. With a negative descriptor the byte goes alone, so receive returns -1 instead of
// waiting for a message.
void sendDescriptor(int channel, int descriptor) {
    char data = 0;
    iovec part{&data, 1};
    // The buffer is accessed as a cmsghdr and so needs its alignment. CMSG_SPACE counts the
    // padding after the descriptor, while cmsg_len below must not.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
    }
    sendmsg(channel, &message, 0);
}

// The continue flag lets the kernel run the original call with its own arguments. The kernel
// accepts it only with a zero value and error, which the empty initializer provides.
void letGo(int listener, const seccomp_notif& request) {
    seccomp_notif_resp answer{};
    answer.id = request.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
}

// The first bytes a held write would write.
std::string bytesOf(const seccomp_notif& request) {
    char bytes[64] = {};
    const size_t wanted = std::min(sizeof bytes, size_t(request.data.args[2]));
    iovec local{bytes, wanted};
    iovec remote{reinterpret_cast<void*>(request.data.args[1]), wanted};
    // The buffer address is valid only in the writer's memory, hence the read across processes. A
    // failed read gives an empty string, just like a write of no bytes.
    const ssize_t read = process_vm_readv(pid_t(request.pid), &local, 1, &remote, 1, 0);
    return read > 0 ? std::string(bytes, size_t(read)) : std::string();
}

}  // namespace

void HeldWrites::install(int channel) {
    // Loads the call number and compares it: on a match the jump skips 0 statements and reaches
    // the notification, otherwise it skips 1 and the call is allowed.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Without this the kernel refuses a filter from a process that lacks privileges, so it must
    // come before the seccomp call.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    const int listener = int(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    // This goes out by sendmsg, which the filter allows; a write here would already wait for a
    // listener that nobody has received.
    sendDescriptor(channel, listener);
    if (listener >= 0) close(listener);
}

int HeldWrites::receive(int channel) {
    char data = 0;
    iovec part{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(channel, &message, 0) <= 0) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int descriptor = -1;
    std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
    return descriptor;
}

bool HeldWrites::holdFirstWrite(int listener, const Choice& choice, seccomp_notif* held) {
    for (;;) {
        pollfd wait{listener, POLLIN, 0};
        // Waits without a time limit. Once no process uses the filter any more, poll reports a
        // hang-up without POLLIN, and that ends the loop.
        if (poll(&wait, 1, -1) <= 0 || (wait.revents & POLLIN) == 0) return false;
        seccomp_notif request{};
        // The writer can die between poll and this call, which then fails; polling again tells
        // whether others remain. The kernel wants the request zeroed, so it is made anew each
        // round.
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        const std::string file = "/proc/" + std::to_string(request.pid) + "/fd/" +
                                 std::to_string(int(request.data.args[0]));
        char target[4096] = {};
        // readlink adds no terminating zero, so the name is built from the returned length.
        const ssize_t length = readlink(file.c_str(), target, sizeof target - 1);
        struct stat info {};
        const std::string name = length > 0 ? std::string(target, size_t(length)) : "";
        const long long size = stat(file.c_str(), &info) == 0 ? info.st_size : -1;
        if (choice(name, size, bytesOf(request))) {
            // Returning without an answer is what holds the write.
            if (held != nullptr) *held = request;
            return true;
        }
        letGo(listener, request);
    }
}

bool HeldWrites::holdFirstWriteIntoAPartFrame(int listener, seccomp_notif* held) {
    return holdFirstWrite(
        listener,
        [](const std::string& name, long long size, const std::string&) {
            return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 && size > 0;
        },
        held);
}

void HeldWrites::letEveryWriteThrough(int listener, const seccomp_notif& held) {
    letGo(listener, held);
    // A choice that is never true keeps the loop answering until the listener hangs up.
    holdFirstWrite(listener,
                   [](const std::string&, long long, const std::string&) { return false; });
}

void HeldWrites::continueIntoAClosedPipe(int listener, const seccomp_notif& held) {
    int ends[2];
    if (pipe(ends) != 0) return;
    // The read end is closed before the write goes on, so the pipe has no reader by then.
    close(ends[0]);
    seccomp_notif_addfd replace{};
    replace.id = held.id;
    // With this flag the pipe takes over the very descriptor number the held write uses. The
    // continued call looks that number up again and finds the pipe; later writes to the number go
    // there too.
    replace.flags = SECCOMP_ADDFD_FLAG_SETFD;
    replace.srcfd = uint32_t(ends[1]);
    replace.newfd = uint32_t(held.data.args[0]);
    ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &replace);
    close(ends[1]);
    letGo(listener, held);
}

}  // namespace lumora
