#pragma once
// Runs blocking work (exchanges) off the GUI thread while the GUI keeps painting.

#include <functional>

// Runs aWork on a new thread and returns when it has returned; meanwhile the calling (GUI) thread
// keeps processing events, so progress updates and blocking-queued calls from aWork are served.
// An exception thrown by aWork is rethrown here. Input to windows should be blocked by the caller
// (a TProgressForm does that). Nested calls are allowed.
void RunOffGuiThread(const std::function<void()>& aWork);

// Runs aChange on the GUI thread and waits until it is done; directly when already there.
void RunOnGuiThread(const std::function<void()>& aChange);
