#pragma once

#include <sys/types.h>

#include <cstddef>

namespace DataFilePrivate
{

/// Signature of the kernel's file-range copy (copy_file_range).
using RangeCopy = ssize_t (*)(int in, off_t* inOffset, int out, off_t* outOffset,
                              std::size_t length, unsigned flags);

/// The range copy DataFile::copyRowsFrom() uses. Tests swap it to reach the fallbacks the
/// kernel takes only on some file systems; nothing else changes it.
extern RangeCopy rangeCopy;

} // namespace DataFilePrivate
