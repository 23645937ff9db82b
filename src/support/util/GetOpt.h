#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Long- and short-option parsing for the command line, and option help.

// One row of an option table; a row with a null name ends the table.
struct JqGetOpt_option {
    const char* name;  // the long name, without "--"
    int32_t has_arg;   // 0: no argument; anything else: exactly one argument
    int32_t* flag;     // carried along, unused by the parser
    int32_t val;       // returned when found; 33 to 126 also makes it a short option
    // May be null. A leading '@' marks an expert option, then "%tag%" restricts the row to the help context tag; a
    // byte 1 separates the help from the argument's display name; '\n' starts a continuation line, and one that
    // begins with '@' is not indented.
    const char* help;
};

// The current option's argument (empty when it has none), or null after the end.
extern const char* JqGetOpt_optarg;
// The index of the word that held the current option; after the end, that of the first non-option word.
extern int JqGetOpt_optind;

// Returns the next option's val, 63 ('?') after an error (printed to standard error), or -1 after the last option.
// The first call for a vector parses it whole and reports any error at once. When -1 is returned the words are
// permuted stably: options and their arguments first, the k non-option words (in order) in the last k slots, and
// JqGetOpt_optind is argc - k. A null shortOptions is derived from the table. When longIndex is not null it receives
// the table row of a long option (0 for a short one). Parser state is process-wide: start-up only, one thread.
int JqGetOpt_getopt_long(int argc, char** argv, const char* shortOptions, const JqGetOpt_option* table, int* longIndex);

// Prints the help of a table to standard output: aligned columns, expert rows only with expert set, rows restricted
// to a context only in that context.
void printOptionHelp(const char* header, const JqGetOpt_option* table, const char* footer, bool expert,
                     const char* context);

// The help text as shown in context (which may be null), or empty when the row is hidden there.
std::string filterOptionHelp(const std::string& help, const char* context);

// Appends the row called name from mainTable or, when it is not there and includeExtra is set, from extraTable.
// Throws std::logic_error when neither holds it.
void appendOption(std::vector<JqGetOpt_option>& options, const char* name, bool includeExtra,
                  const JqGetOpt_option* mainTable, const JqGetOpt_option* extraTable);
// Appends the all-zero row that ends a table.
void appendOptionTerminator(std::vector<JqGetOpt_option>& options);
