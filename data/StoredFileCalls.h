#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "data/DbId.h"

class QueryMaker;

// The files stored in the database under a site id and a name (ConfigMgmt's
// store), read and written on the connection of a QueryMaker
// (QueryMaker::StoredFiles()), which must outlive this object.
class StoredFileCalls {
 public:
  explicit StoredFileCalls(QueryMaker& db) : db_(db) {}

  // The longest content stored, in bytes, plus one: a content this long or
  // longer is refused.
  static constexpr std::size_t kStoredFileLimit = 8000;
  // sp_GetFile: the content stored under `id` (0 when negative) and
  // `fileName`, trailing blanks cut. False on a failure or when nothing is
  // stored (`content` is then empty).
  bool GetFile(DbId id, const char* fileName, std::string& content);
  // sp_SaveFile: stores `content` under `id` (0 when negative),
  // `fileName` (at most 999 characters) and `typeText` (at most 19). False,
  // storing nothing, when a text is too long, the content is
  // kStoredFileLimit bytes or longer, or the call fails.
  bool SaveFile(DbId id, const char* fileName, const char* typeText, std::string_view content);

 private:
  QueryMaker& db_;
};
