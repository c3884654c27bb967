#pragma once

class MiniDmpSender;

// The process-wide crash reporter, created first thing at start and never destroyed.
extern MiniDmpSender* crashReporter;

// Creates the crash reporter with the client's identity and installs crashReportCallback.
void installCrashReporter();

// Called by the crash reporter. For an unhandled exception (code 0x50) it writes
// two small text files into the user's private temporary folder and attaches
// them to the report; it never follows links and never allocates. Returns false.
bool crashReportCallback(unsigned int code, void* context, void* extra);
