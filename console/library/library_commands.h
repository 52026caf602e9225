#pragma once
// The library from the command line: the history of runs, a measurement's
// trend, and existing recordings taken in. Each writes its answer to `out`
// and its problems to `err`, and returns the program's exit status.

#include <QString>
#include <cstdio>

#include "library.h"
#include "library_text.h"

namespace library {

struct Query {
  QString where;       // the library
  std::string trend;   // a measurement's name; empty: the history
  Filter filter;
  TextFormat format = TextFormat::Table;
};
// 0 answered (even with nothing found), 1 the library cannot be read.
int runQuery(const Query& query, std::FILE* out, std::FILE* err);

struct Imported {
  int added = 0, alreadyThere = 0, conflicts = 0, noSequence = 0, failed = 0;
};
// Every recording (*.csv) under `folder`, rebuilt as --view does, into the
// library: a run already there (by its id; a recording made before runs had
// ids by an id from its content) is never doubled.
Imported importFolder(Library& lib, const QString& folder, std::FILE* err);
// 0 when every recording with a sequence is in the library, 1 otherwise.
int runImport(const QString& where, const QString& folder, std::FILE* out, std::FILE* err);

}  // namespace library
