#pragma once

namespace lumora {

// Stand-in for the process priority classes. Linux knows only per-thread
// nice values, so a class is a nice offset applied to every thread of the
// process: leaving the class in force at the first change records each
// thread's own nice value, and coming back to that class restores the
// recorded values exactly (threads started meanwhile are shifted back by the
// offset). Threads made later by a thread inherit its nice value.
enum class ProcessPriorityClass { idle, belowNormal, normal, aboveNormal, high };

// The class last set in this process; normal until set.
ProcessPriorityClass processPriorityClass();

// Remembers the class and applies it to every thread of the process, best
// effort. Returns false when the system refused a nice value for some thread
// (raising needs privileges); the class is remembered either way.
bool setProcessPriorityClass(ProcessPriorityClass priorityClass);

}  // namespace lumora
