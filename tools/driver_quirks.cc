// One pass over each batch that tells code from strings, quoted names,
// dollar-quoted bodies and comments, noting where a shape one driver mishandles
// stands; the table below says what each shape does and what to write instead.
#include "tools/driver_quirks.h"

#include <algorithm>
#include <cctype>

#include "tools/pack_warnings.h"
#include "update/script_batches.h"

namespace {

enum class Shape {
  kCommentAfterStatement,
  kMarkInComment,
  kQuestionMark,
  kCopyFromStdin,
  kSelectAmongSeveral,
};

struct ShapeWarning {
  Shape shape;
  const char* text;
};

constexpr ShapeWarning kShapeWarnings[] = {
    {Shape::kCommentAfterStatement,
     "a comment after a statement's ';': SQLite's driver takes it for a "
     "second statement and refuses the batch (\"only one SQL statement "
     "allowed\"); put the comment before the statement, or leave out the "
     "';'"},
    {Shape::kMarkInComment,
     "a '?' or an apostrophe in a comment after the start of a statement: "
     "SQLite's driver reads it as a parameter or the start of a string and "
     "refuses the batch (\"unbound parameters in query\"); leave it out, or "
     "put the comment before the statement"},
    {Shape::kQuestionMark,
     "a '?' outside strings and comments: PostgreSQL's driver takes it for a "
     "parameter and refuses the batch; write the operator as a function "
     "(jsonb_exists(j, 'a') for j ? 'a', jsonb_exists_any and "
     "jsonb_exists_all for ?| and ?&)"},
    {Shape::kCopyFromStdin,
     "COPY ... FROM STDIN waits for data that only psql sends: PostgreSQL's "
     "driver never ends it; write the rows as INSERT statements"},
    {Shape::kSelectAmongSeveral,
     "a SELECT in a batch of several statements: MariaDB's driver goes on "
     "with the statements after a failing one; give the SELECT a batch of "
     "its own, or leave it out"},
};

struct Finding {
  size_t offset;  // in the batch
  Shape shape;
};

bool IsWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string Upper(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The end of the dollar quote that opens at `at` ("$$" or "$tag$"), or npos
// when no dollar quote opens there.
size_t DollarQuoteEnd(std::string_view sql, size_t at) {
  if (at > 0 && (IsWordByte(sql[at - 1]) || sql[at - 1] == '$'))
    return std::string_view::npos;
  size_t tag_end = at + 1;
  while (tag_end < sql.size() && IsWordByte(sql[tag_end])) ++tag_end;
  if (tag_end >= sql.size() || sql[tag_end] != '$' ||
      (tag_end > at + 1 && std::isdigit(static_cast<unsigned char>(sql[at + 1]))))
    return std::string_view::npos;
  std::string_view tag = sql.substr(at, tag_end + 1 - at);
  size_t close = sql.find(tag, tag_end + 1);
  return close == std::string_view::npos ? sql.size() : close + tag.size();
}

// The end of the quoted text opening at `at` with `quote`, a doubled quote
// standing for itself.
size_t QuotedEnd(std::string_view sql, size_t at, char quote) {
  for (size_t i = at + 1; i < sql.size(); ++i) {
    if (sql[i] != quote) continue;
    if (i + 1 < sql.size() && sql[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return sql.size();
}

// The comment `comment` at `at`; `after_semicolon` when a statement's ';'
// stands before it with no statement begun since, `in_code` when a statement
// began before it in the batch. Comments in front of the first statement are
// harmless: SQLite's driver skips them.
void NoteComment(std::string_view comment, size_t at, bool after_semicolon,
                 bool in_code, std::vector<Finding>* found) {
  if (after_semicolon) found->push_back({at, Shape::kCommentAfterStatement});
  size_t mark = comment.find_first_of("?'");
  if (in_code && mark != std::string_view::npos)
    found->push_back({at + 2 + mark, Shape::kMarkInComment});
}

// Where the shapes stand in one batch.
std::vector<Finding> ScanBatch(std::string_view sql) {
  std::vector<Finding> found;
  struct Statement {
    size_t start;
    std::string verb;
  };
  std::vector<Statement> statements;
  bool in_statement = false;
  bool after_semicolon = false;
  std::string previous_word;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    const std::string_view rest = sql.substr(i);
    if (rest.starts_with("--") || rest.starts_with("/*")) {
      const bool line = rest[0] == '-';
      size_t end = line ? sql.find('\n', i) : sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + (line ? 0 : 2);
      NoteComment(sql.substr(i + 2, end - i - 2), i, after_semicolon,
                  !statements.empty(), &found);
      i = end;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == ';') {
      in_statement = false;
      after_semicolon = true;
      ++i;
      continue;
    }
    if (!in_statement) {
      in_statement = true;
      after_semicolon = false;
      size_t end = i;
      while (end < sql.size() && IsWordByte(sql[end])) ++end;
      statements.push_back({i, Upper(sql.substr(i, end - i))});
      previous_word.clear();
    }
    size_t end = c == '$' ? DollarQuoteEnd(sql, i) : std::string_view::npos;
    if (end != std::string_view::npos) {
      // A dollar-quoted body: read by the server alone.
    } else if (c == '\'' || c == '"' || c == '`') {
      end = QuotedEnd(sql, i, c);
    } else if (IsWordByte(c)) {
      end = i;
      while (end < sql.size() && IsWordByte(sql[end])) ++end;
      std::string word = Upper(sql.substr(i, end - i));
      if (word == "STDIN" && previous_word == "FROM" &&
          statements.back().verb == "COPY")
        found.push_back({statements.back().start, Shape::kCopyFromStdin});
      previous_word = std::move(word);
    } else {
      end = i + 1;
      if (c == '?') found.push_back({i, Shape::kQuestionMark});
    }
    i = end;
  }
  if (statements.size() > 1)
    for (const Statement& statement : statements)
      if (statement.verb == "SELECT")
        found.push_back({statement.start, Shape::kSelectAmongSeveral});
  std::stable_sort(found.begin(), found.end(),
                   [](const Finding& a, const Finding& b) {
                     return a.offset < b.offset;
                   });
  return found;
}

const char* ShapeText(Shape shape) {
  for (const ShapeWarning& warning : kShapeWarnings)
    if (warning.shape == shape) return warning.text;
  return "";
}

}  // namespace

DriverQuirks FindDriverQuirks(std::string_view script) {
  DriverQuirks quirks;
  LineCounter lines;
  int64_t number = 0;
  for (int64_t start = 1; start != 0;) {
    const ScriptBatch batch = BatchAt(script, start);
    start = NextBatchStart(batch);
    ++number;
    if (batch.skipped) continue;
    // One warning per shape and line.
    int64_t last_line = 0;
    std::vector<Shape> on_line;
    for (const Finding& finding : ScanBatch(batch.text)) {
      const int64_t line = LineNumberAt(
          script, size_t(batch.start - 1) + finding.offset, &lines);
      if (line != last_line) on_line.clear();
      last_line = line;
      if (std::find(on_line.begin(), on_line.end(), finding.shape) !=
          on_line.end())
        continue;
      on_line.push_back(finding.shape);
      quirks.copy_from_stdin |= finding.shape == Shape::kCopyFromStdin;
      quirks.warnings.push_back("batch " + std::to_string(number) + ", line " +
                                std::to_string(line) + ": " +
                                ShapeText(finding.shape));
    }
  }
  return quirks;
}
