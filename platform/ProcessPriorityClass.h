#pragma once

namespace lumora {

// Stand-in for the process priority classes. The class is remembered in the
// process and mapped onto the nice value of the calling thread (threads made
// afterwards by that thread inherit it).
enum class ProcessPriorityClass { idle, belowNormal, normal, aboveNormal, high };

// The class last set in this process; normal until set.
ProcessPriorityClass processPriorityClass();

// Remembers the class and applies its nice value to the calling thread.
// Returns false when the system refused the nice value (raising needs
// privileges); the class is remembered either way.
bool setProcessPriorityClass(ProcessPriorityClass priorityClass);

}  // namespace lumora
