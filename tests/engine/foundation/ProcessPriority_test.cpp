#include "engine/foundation/ProcessPriority.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/ProcessPriorityClass.h"

namespace lumora {
namespace {

using PC = ProcessPriorityClass;

// The class maps onto the calling thread's nice value; a helper thread keeps
// the test runner's own priority untouched.
void onHelperThread(const std::function<void()>& body) {
    std::thread(body).join();
    setProcessPriorityClass(PC::normal);
    setProcessPriorityClass(PC::normal);
}

TEST(ProcessPriorityTest, NestedRaisesRestoreTheSavedClassOnce) {
    onHelperThread([] {
        setProcessPriorityClass(PC::belowNormal);
        raiseProcessPriority();
        EXPECT_EQ(processPriorityClass(), PC::high);
        raiseProcessPriority();
        restoreProcessPriority();
        EXPECT_EQ(processPriorityClass(), PC::high);
        restoreProcessPriority();
        EXPECT_EQ(processPriorityClass(), PC::belowNormal);

        setProcessPriorityClass(PC::aboveNormal);
        restoreProcessPriority();  // not raised: nothing to undo
        EXPECT_EQ(processPriorityClass(), PC::aboveNormal);
        raiseProcessPriority();  // the count did not go below zero
        restoreProcessPriority();
        EXPECT_EQ(processPriorityClass(), PC::aboveNormal);
    });
}

TEST(ProcessPriorityTest, ClassChangedMeanwhileIsLeftAlone) {
    onHelperThread([] {
        setProcessPriorityClass(PC::normal);
        raiseProcessPriority();
        setProcessPriorityClass(PC::idle);  // the user lowers the class
        restoreProcessPriority();
        EXPECT_EQ(processPriorityClass(), PC::idle);
    });
}

}  // namespace
}  // namespace lumora
