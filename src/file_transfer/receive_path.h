#pragma once
// Creating a received file under a name that overwrites nothing. The wished path comes from a remote peer by way of
// the web interface, so it is confined: it must be absolute, free of "." and ".." components, and end in a plain
// file name; the file is created only inside the wished path's parent folder, reached without following any
// symbolic link, and only as a new file there (an existing name, a symbolic link included, is never opened or
// followed).
//
// Blocking: callers run it on the runtime's blocking pool or on the task that serves a command.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tovanta::file_transfer {

struct CreatedReceiveFile {
  std::filesystem::path path;  // the parent folder and the chosen name
  UniqueFd file;               // open for writing, empty
  std::string file_name;       // the chosen name
};

// Creates the parent folder with its missing ancestors, then tries the wished name, "name (1).ext", "name (2).ext"
// and so on until a new file is created. Errors: "저장 경로의 상위 디렉토리를 찾을 수 없습니다" (not absolute,
// no parent, "." / ".." inside, or a symbolic link on the way), "유효한 UTF-8 파일명이 아닙니다" (a last component that
// is not a plain UTF-8 name), "디렉토리 생성 실패: {}", "파일 생성 실패: {}", "파일명 충돌 번호가 허용 범위를
// 초과했습니다", "파일명 충돌 횟수가 허용 범위를 초과했습니다".
Result<CreatedReceiveFile> unique_receive_path(std::string_view wished_path);

// The name tried at `attempt` (0: the name itself). "report.pdf" gives "report (1).pdf"; a name that already ends
// in " (3)" before its extension counts on from 3; the extension starts at the last dot unless that dot leads the
// name (".env" gives ".env (1)").
Result<std::string> receive_candidate_name(std::string_view file_name, std::uint64_t attempt);

}  // namespace tovanta::file_transfer
