#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/HostFrameBuffer.h"
#include "host/HostFramePool.h"
#include "host/RgbFrameFiles.h"
#include "host/tools/HostCommandLine.h"

namespace lumora {

// Whether FRAMES names a raw stream (standard input or output).
bool isStream(const std::string& frames);

// The last frame number the run reads and writes, counted from --first:
// that of the input clip's last frame, or any number for a stream.
int32_t lastFrameNumberUsed(const Options& options);

// Ends the tool with a message when FRAMES given as --`what` is unusable;
// its names are judged at the frame numbers the run uses.
void checkFrames(const std::string& frames, const char* what, const Options& options);

// The component type of host frames for a clip of that largest sample value.
int32_t hostComponentType(const Options& options, int32_t maxval);

// Lines of a raw stream frame read or written at a time: a piece that stays
// in the processor's cache between the stream and the frame.
int32_t streamChunkLines(size_t lineBytes);

// A pipe holds 64 KiB by default: a frame of a raw stream would pass
// through it in a hundred pieces, each waking the process at the other end.
// A wider pipe lets both sides move a frame in a few. Best effort: the
// system may refuse the size.
void widenPipe(int descriptor);

// The size and component type of host frames.
struct FrameShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t componentType = 0;
};

// What every frame of a clip shares with its first: its size, the width of
// its samples in the file or stream, and the maximum value they are scaled
// to (a 16-bit frame's declared maximum, 255 or 65535 for a raw stream).
struct FrameForm {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxval = 0;
    bool wide() const { return maxval > 255; }
};

// Why frame n (at `where`) cannot join a clip whose first frame has the
// form `clip`: the first of size, sample width and maximum that differs,
// with both values; empty when it fits.
std::string frameFormMismatch(int32_t n, const std::string& where, const FrameForm& frame,
                              const FrameForm& clip);

// The clip a command reads: numbered PPM/PAM files or a raw stream, as host
// frames. Every frame is held to the form of the clip's first frame: one
// that differs is refused, naming it and both values.
class FrameInput {
public:
    explicit FrameInput(const Options& options) : options_(options) {}

    // The shape of the first frame: for files the first file's header's,
    // known before the frame is read. A raw stream's size is only a promise
    // until a whole frame has come, so for a stream this waits until
    // another thread has loaded the first frame. None when the first file
    // or stream frame cannot be read (its load tells why).
    std::optional<FrameShape> firstShape();

    // Frames of that shape made ready for the next loads (see HostFramePool).
    void reserveFrames(size_t count, const FrameShape& shape);

    // The clip's length; a sequence with a gap or without its first file
    // is refused, naming the missing file (thrown as std::runtime_error).
    std::optional<int32_t> knownCount() const;

    // Frame n as a host frame, or null past the end.
    std::shared_ptr<HostFrameBuffer> load(int32_t n);

    // As load, leaving a failure in error; safe on another thread while
    // the calling thread does not load too.
    std::shared_ptr<HostFrameBuffer> tryLoad(int32_t n, std::string& error);

    int32_t maxval() const;

private:
    std::shared_ptr<HostFrameBuffer> loadPnm(int32_t n, std::string& error);
    std::shared_ptr<HostFrameBuffer> loadRaw(int32_t n, std::string& error);
    std::optional<FrameForm> clipForm(const FrameForm& frameN, int32_t n);
    bool holdToClip(int32_t n, const std::string& where, const FrameForm& form, std::string& error);
    void noteMaxval(int32_t maxval);
    void noteStreamShape(const std::shared_ptr<HostFrameBuffer>& first);

    const Options& options_;
    std::atomic<int32_t> maxval_{0};
    // The form of the clip's first frame, once known.
    std::mutex formMutex_;
    std::optional<FrameForm> clipForm_;
    // The stream's first frame: whether its load has ended, and its shape.
    std::mutex streamMutex_;
    std::condition_variable streamShapeKnown_;
    bool streamStarted_ = false;
    std::optional<FrameShape> streamShape_;
    // Rows between the file or stream and the host frame.
    std::vector<uint8_t> chunkBytes_;
    // Frames the clip's window lets go of are loaded into again.
    HostFramePool frames_;
};

}  // namespace lumora
