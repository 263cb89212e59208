#pragma once

namespace pellora
{
// Leaves the calling shell behind: the original process exits with status 0
// and a child goes on in a new session without a controlling terminal, in the
// root directory, with standard input from /dev/null. Standard output and
// error move to /dev/null only when they are a terminal, so that a redirect
// to a file keeps the "ERROR: " lines. Call it before any thread starts.
// Throws Error when the process cannot be forked.
void DetachIntoBackground();
}  // namespace pellora
