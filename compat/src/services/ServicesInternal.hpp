// Shared by the bundle and Launch Services sources, on top of the file
// helpers: what a bundle folder says about itself, and the small files in
// it read safely.
#pragma once

#include "files/FilesInternal.hpp"

#include <cstddef>
#include <string>

namespace zavfs {

// Reads at most maxBytes of the file at path, only when it is a regular file
// (links followed). It never waits on a FIFO or device: the file is opened
// non-blocking and checked with fstat before any read. Gives false when the
// file is missing, not a regular file, unreadable or larger than maxBytes
// (unless truncate is set, when the first maxBytes are given). `seen` is the
// look at path that the caller has just taken (statPath's answer), if any.
bool readRegularFile(const std::string &path, size_t maxBytes, std::string &out,
                     bool truncate = false, const struct stat *seen = nullptr);

// The information dictionary of the bundle folder at path: Contents/Info.plist,
// or Info.plist at the top when there is no Contents folder; a new reference,
// or NULL when there is no readable XML dictionary there.
CFDictionaryRef copyInfoDictionary(const std::string &bundlePath);

} // namespace zavfs
