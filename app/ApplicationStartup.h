#pragma once

namespace lumora {

// Process-wide start-up and shutdown: settings stores, application paths,
// processor count, GPU layer with its OpenCL guard, options, the first-run
// copy of the factory presets, the last-used folders and the help-file
// check. Both run on the host thread that creates or destroys the effect
// object.
void initApplication();
void shutdownApplication();

// The effect objects own the process-wide state together: the first owner
// creates the options object and starts up, the last one shuts down and
// deletes the options, so that one effect object's destruction never takes
// the state away from another.
void addApplicationOwner();
void removeApplicationOwner();
int applicationOwnerCount();

}  // namespace lumora
