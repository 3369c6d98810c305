#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdio>
#include <cstring>

namespace lumora::testing {

// A child run of this test program as the other user (root reads and writes
// past file modes): the child runs one disabled test, which prints the texts
// of the messages it was shown between markers, and the parent reads them.

constexpr const char* kBeginChildMessage = "<<<message";
constexpr const char* kEndChildMessage = "message>>>";

inline void printChildMessages(const QStringList& texts) {
    for (const QString& text : texts) {
        std::printf("%s\n%s\n%s\n", kBeginChildMessage, text.toLocal8Bit().constData(),
                    kEndChildMessage);
    }
    std::fflush(stdout);
}

// Runs the test `childTest` of this program as user nobody with the extra
// environment, its temporary files below childRoot (made open to all); the
// messages it printed. A child that fails or cannot run fails the test.
inline QStringList runChildAsOtherUser(const QString& childTest, const QString& childRoot,
                                       const QProcessEnvironment& extra) {
    QDir().mkpath(childRoot);
    ::chmod(QFile::encodeName(childRoot).constData(), 0777);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    env.insert("LUMORA_TEST_TMP", childRoot);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                            QFileInfo("/proc/self/exe").symLinkTarget(),
                            "--gtest_also_run_disabled_tests", "--gtest_filter=" + childTest});
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
    }
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0)
        << out.toStdString() << child.readAllStandardError().toStdString();
    QStringList texts;
    for (int at = out.indexOf(kBeginChildMessage); at >= 0;
         at = out.indexOf(kBeginChildMessage, at)) {
        at += int(std::strlen(kBeginChildMessage)) + 1;
        const int end = out.indexOf(kEndChildMessage, at);
        if (end < 0) break;
        texts << out.mid(at, end - at - 1);
    }
    return texts;
}

}  // namespace lumora::testing
