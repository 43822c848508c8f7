#pragma once
// What the simulator program needs of its platform (Host_posix.cpp, Host_win.cpp): how it is
// stopped and told to unplug, and where the tester finds the module.
#include <string>

namespace sdsim::host {

// Ends the run on Ctrl+C and the platform's termination requests.
void Setup();
bool StopRequested();

// 'u' (unplug) or 'p' (plug back) when one was asked for since the last call, by a line
// typed on the terminal ("u" or "p" and Enter) or, on Linux, by SIGUSR1 or SIGUSR2; 0
// otherwise.
char TakeCommand();

// The parts of the help that differ by platform: what --com does, and how the module is
// unplugged.
const char* ComUsage();
const char* UnplugUsage();

// The port start() is given for --com n (empty: none).
std::string LinePort(long com);
// After start() and every plug: makes the module COM port n for the tester where that takes
// a step of its own (false with `error` when it failed). Withdraw undoes it at the end.
bool Publish(long com, const std::string& devicePath, std::string& error);
void Withdraw(long com);

} // namespace sdsim::host
