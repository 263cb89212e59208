#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/jobs/ClientJob.h"

namespace pellora
{
// Stores a file group's zip archive as "PLRATemp"N in the temporary directory
// (owner-only) and unpacks it into the new directory "PLRATemp"N".dir", which
// only the user may enter. Returns that directory's path.
//
// Everything lands below the directory: an entry whose name is absolute,
// starts with a drive ("C:"), has a ".." component, or is a symbolic link is
// skipped. Throws Error when the archive cannot be stored or read.
std::string UnpackFileGroup(std::string_view archive);

// The files of an unpacked group in print order, with their copies. Every
// top-level name (file or directory) is "order,copies,name": sorted by the
// order number (a single name is never compared), each needs three
// comma-separated items. Throws Error "Invalid file name" for fewer items and
// ConversionError for an order or copies field that is not an integer.
FileCopiesTupleArray BuildFileCopies(const std::string& directory);

// Unpacks a valid file-group job and records its directory and files in it;
// other jobs are left alone. Runs only once the site may print, so a site's
// archive never reaches the disk before that.
void PrepareFileGroup(ClientJob& job);

// Compares two entry names "<order>,..." by the integer before their first
// comma (first minus second, clamped to int). Throws ConversionError when that
// field is not an integer.
int CompareByLeadingNumber(const std::vector<std::string>& lines, std::size_t first, std::size_t second);
}  // namespace pellora
