#pragma once

#include <cstdarg>
#include <cstdio>

// Informational output that the whole process can silence. The flag lives in GlobalData, so setting it in one
// module silences every module. It is a plain byte, written during start-up before printing threads exist.
namespace hx {

// printf to standard output unless quiet; returns what printf returns, or 0 when silenced.
int quietPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// vfprintf to stream unless quiet; returns what vfprintf returns, or 0 when silenced.
int quietVfprintf(FILE* stream, const char* format, va_list arguments);

bool isQuiet();
void setQuiet(bool quiet);

}  // namespace hx
