#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pellora
{
// The program and arguments that run `program arguments...` inside a box
// (bubblewrap): no network, the system's program folders read-only, and of the
// user's files only the document's folder and LibreOffice's private profile,
// both writable. The box's processes end with it, and run at the lowest
// priority, below any printing beside them.
struct BoxedCommand
{
    std::string Executable;
    std::vector<std::string> Arguments;
};
BoxedCommand BuildBoxedCommand(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& documentDirectory, const std::string& profileDirectory);

// The first executable file of that name on PATH; empty when there is none.
std::string FindOnPath(const std::string& name);

// Writes the profile's settings so that a document cannot run macros, update
// links or load remote content. Rewritten before every conversion, so that a
// profile from an earlier version gets them too.
void LockDownProfile(const std::string& profileDirectory);

// How long one conversion may take: the setting ConversionTimeoutSeconds (see
// ReadSetting) when it is a positive number, else two minutes.
std::chrono::seconds ConversionTimeLimit();
}  // namespace pellora
