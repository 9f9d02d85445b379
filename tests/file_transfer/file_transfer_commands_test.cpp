// The file-transfer commands through the dispatcher: JSON arguments, raw bodies with x-hv- headers, and the cipher
// checked against the openssl command-line tool in both directions.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "commands/file_transfer.h"
#include "core/base64.h"
#include "fakes/temp_dir.h"
#include "ipc/ipc_fixture.h"
#include "platform/linux/process_runner.h"
#include "platform/process_runner.h"

namespace tovanta::commands {
namespace {

namespace fs = std::filesystem;
using fakes::read_text;
using fakes::TempDir;
using fakes::write_text;
using ipc::Bytes;
using ipc::Headers;

// Drives the file-transfer commands through the dispatcher, so argument decoding, header parsing,
// the path scope check and the reply format are tested together with the file work. Structured
// arguments travel as JSON; raw bytes travel as the body, with their parameters in x-hv- headers.
// Cipher results are compared with the openssl tool, which therefore has to be installed. The
// fixture registers the commands with a fresh stream registry, a recorder that collects failures
// and a scope check that refuses one folder name. A receive stream lives in that registry from
// open to close, and its handle links the calls in between.
const std::string kKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kIv = "000102030405060708090a0b0c0d0e0f";

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Tests use answer() where the reply can be compared as one text, with refusals prefixed by
// "rejected: ", and outcome() where they need the reply object, such as its raw bytes.
class FileTransferCommandsTest : public ipc::testing::IpcTest {
 protected:
  TempDir dir{"tovanta-ft-commands"};
  std::vector<std::string> recorded;

  void SetUp() override {
    register_file_transfer_commands(
        commands, {std::make_shared<file_transfer::ReceiveStreamRegistry>(),
                   [this](std::string_view command, std::string_view error, const monitoring::ContextPairs&) {
                     // Keeps the command and the error as one line and drops the context pairs, so
                     // a test can compare the whole list at once.
                     recorded.push_back(std::string(command) + ": " + std::string(error));
                   },
                   // Every path is in scope but those below a folder named "forbidden".
                   [](std::string_view, const std::vector<std::string>& paths) -> Status {
                     // The first refused path ends the check, and its text becomes part of the
                     // error. The slashes on both sides mean that a file merely named "forbidden"
                     // passes.
                     for (const auto& path : paths) {
                       if (path.find("/forbidden/") != std::string::npos) return fail("forbidden path: " + path);
                     }
                     return {};
                   }});
  }

  std::string wished(std::string_view name) const { return (dir.root() / name).string(); }

  // Returns the reply itself, so a caller has to test it before reading its contents. An unknown
  // command name fails the test here through matched.
  ipc::Outcome outcome(std::string command, ipc::Body body, Headers headers = {}) {
    auto sent = call(std::move(command), std::move(body), std::move(headers));
    EXPECT_TRUE(sent.matched);
    return sent.reply.get();
  }

  // Runs the openssl tool with `input` on its standard input and returns its standard output.
  static std::string openssl(std::vector<std::string> args, std::string input) {
    auto runner = platform::make_process_runner();
    auto output = runner->run({.program = "openssl", .args = std::move(args), .stdin_data = std::move(input)});
    // GoogleTest's ASSERT macros return void and cannot be used in a function that returns a
    // string. The failure is therefore recorded with EXPECT and an empty string is returned, which
    // leaves the caller's comparison to run.
    EXPECT_TRUE(output) << (output ? "" : output.error());
    if (!output) return {};
    EXPECT_EQ(output->exit_code, 0) << output->stderr_data;
    return output->stdout_data;
  }
};

TEST_F(FileTransferCommandsTest, OpensslDecryptsWhatEncryptChunkMade) {
  std::string plaintext;
  // 31 is odd, so the low byte runs through all 256 values, including zero and bytes that are not
  // text.
  for (int i = 0; i < 1'000; ++i) plaintext.push_back(static_cast<char>(i * 31));
  auto reply = outcome("ft_encrypt_chunk", Json{{"data", bytes_of(plaintext)}, {"keyHex", kKey}});
  ASSERT_TRUE(reply) << reply.error();
  const auto chunk = Json::parse(reply->json_text());
  ASSERT_TRUE(reply->json_text().starts_with(R"({"iv":")"));
  const auto ciphertext = chunk["encrypted_data"].get<std::vector<std::uint8_t>>();
  EXPECT_EQ(ciphertext.size(), 1'008u);
  // With -K and -iv the tool takes the key and IV as given instead of deriving them from a
  // password, so both sides work with the same bytes.
  const std::string decrypted = openssl({"enc", "-d", "-aes-256-cbc", "-K", kKey, "-iv", chunk["iv"]},
                                        std::string(ciphertext.begin(), ciphertext.end()));
  EXPECT_EQ(decrypted, plaintext);
}

TEST_F(FileTransferCommandsTest, DecryptChunkRawDecryptsWhatOpensslMadeExactly) {
  // The lengths 0, 15, 16 and 48 cover an empty input, a block one byte short, an exact block and
  // several blocks. Their ciphertexts are 16, 16, 32 and 64 bytes long.
  for (const std::string& plaintext : {std::string(), std::string("fifteen bytes!!"), std::string(16, 'x'),
                                       std::string("a longer chunk of text that spans several blocks")}) {
    const std::string ciphertext = openssl({"enc", "-aes-256-cbc", "-K", kKey, "-iv", kIv}, plaintext);
    auto reply = outcome("ft_decrypt_chunk_raw", bytes_of(ciphertext), {{"x-hv-iv-hex", kIv}, {"x-hv-key-hex", kKey}});
    ASSERT_TRUE(reply) << reply.error();
    // The plaintext comes back as raw bytes and not as a JSON array, so binary content needs no
    // text encoding.
    ASSERT_TRUE(reply->is_bytes());
    EXPECT_EQ(reply->bytes(), bytes_of(plaintext));
  }
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Bytes(17), {{"x-hv-iv-hex", kIv}, {"x-hv-key-hex", kKey}}),
            "rejected: 복호화 실패: ciphertext length is not a positive multiple of 16");
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Bytes(16), {{"x-hv-iv-hex", kIv}, {"x-hv-key-hex", kKey.substr(1)}}),
            "rejected: 키 디코딩 실패: odd length");
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Json::object()), "rejected: ft_decrypt_chunk_raw expects a raw binary body");
}

TEST_F(FileTransferCommandsTest, StreamWrittenChunkByChunkUnderAnEncodedHandleEqualsItsSource) {
  std::string source;
  // 251 does not divide the chunk size: 16,384 leaves a remainder of 69, so a piece written at
  // another chunk's offset would not match the source.
  for (int i = 0; i < 70'000; ++i) source.push_back(static_cast<char>(i % 251));
  // The slash, space and accented letter need percent escapes in a header, while the JSON calls
  // carry the handle unescaped. Both forms have to lead to the same stream, or the writes would
  // not find what open created.
  const std::string handle = "peer/1 é";
  const std::string encoded = "peer%2F1%20%C3%A9";
  // Taking the wished name beforehand forces open to choose "movie (1).mp4". The later steps have
  // to use the path from the reply, because the wished one belongs to another file.
  write_text(dir.root() / "in/movie.mp4", "someone else's");

  EXPECT_EQ(answer("ft_receive_stream_open", Json{{"handleId", handle}, {"filePath", wished("in/movie.mp4")}}),
            R"({"filePath":")" + wished("in/movie (1).mp4") + R"(","fileName":"movie (1).mp4"})");
  constexpr std::size_t kChunk = 16'384;
  // Last chunk first: the file grows to its full size at once, then the gaps are filled.
  std::vector<std::size_t> offsets;
  // Inserting at the front reverses the order: 65,536 comes first and 0 last. The first piece
  // written is the short one, 70,000 - 65,536 = 4,464 bytes.
  for (std::size_t offset = 0; offset < source.size(); offset += kChunk) offsets.insert(offsets.begin(), offset);
  for (const std::size_t offset : offsets) {
    const std::string piece = source.substr(offset, kChunk);
    EXPECT_EQ(answer("ft_receive_stream_write_raw", bytes_of(piece),
                     {{"x-hv-handle-id", encoded}, {"x-hv-offset", std::to_string(offset)}}),
              std::to_string(piece.size()));
  }
  EXPECT_EQ(answer("ft_receive_stream_close", Json{{"handleId", handle}}), "70000");
  EXPECT_EQ(read_text(dir.root() / "in/movie (1).mp4"), source);
  EXPECT_EQ(read_text(dir.root() / "in/movie.mp4"), "someone else's");
  // The first close removed the handle, so a second one finds no stream. The error shows the
  // handle in its unescaped form.
  EXPECT_EQ(answer("ft_receive_stream_close", Json{{"handleId", handle}}),
            "rejected: 수신 스트림이 없습니다: peer/1 é");

  // After close, discard by the path the open reported removes the file; the foreign file is refused.
  EXPECT_EQ(answer("ft_receive_stream_discard", Json{{"handleId", handle}, {"filePath", wished("in/movie (1).mp4")}}),
            "null");
  EXPECT_FALSE(fs::exists(dir.root() / "in/movie (1).mp4"));
  EXPECT_EQ(answer("ft_receive_stream_discard", Json{{"handleId", handle}, {"filePath", wished("in/movie.mp4")}}),
            "rejected: 파일 삭제 실패: Operation not permitted (os error 1)");
  EXPECT_TRUE(fs::exists(dir.root() / "in/movie.mp4"));
}

TEST_F(FileTransferCommandsTest, WriteHeadersAreReadStrictly) {
  ASSERT_EQ(answer("ft_receive_stream_open", Json{{"handleId", "h"}, {"filePath", wished("f.bin")}}).find("rejected"),
            std::string::npos);
  struct Case {
    Headers headers;
    std::string expected;
  };
  // A leading plus is accepted, so "+5" writes three bytes at offset 5. 18446744073709551616 is
  // 2^64, one past the largest unsigned 64-bit value. A value with a DEL, a newline or a raw
  // non-ASCII byte is reported as a missing header, whereas a tab is allowed and gets as far as
  // the stream lookup. "h%2" passes the character check but ends inside an escape, which has an
  // error of its own.
  const Case cases[] = {
      {{{"x-hv-handle-id", "h"}, {"x-hv-offset", "+5"}}, "3"},
      {{{"x-hv-handle-id", "h"}, {"x-hv-offset", "-5"}}, "rejected: invalid x-hv-offset header"},
      {{{"x-hv-handle-id", "h"}, {"x-hv-offset", ""}}, "rejected: invalid x-hv-offset header"},
      {{{"x-hv-handle-id", "h"}, {"x-hv-offset", "+"}}, "rejected: invalid x-hv-offset header"},
      {{{"x-hv-handle-id", "h"}, {"x-hv-offset", "1.5"}}, "rejected: invalid x-hv-offset header"},
      {{{"x-hv-handle-id", "h"}, {"x-hv-offset", "18446744073709551616"}}, "rejected: invalid x-hv-offset header"},
      {{{"x-hv-handle-id", "h"}, {"x-hv-offset", "5\x7f"}}, "rejected: missing x-hv-offset header"},
      {{{"x-hv-handle-id", "h\xc3\xa9"}, {"x-hv-offset", "0"}}, "rejected: missing x-hv-handle-id header"},
      {{{"x-hv-handle-id", "h\n"}, {"x-hv-offset", "0"}}, "rejected: missing x-hv-handle-id header"},
      {{{"x-hv-handle-id", "h\t"}, {"x-hv-offset", "0"}}, "rejected: 수신 스트림이 없습니다: h\t"},
      {{{"x-hv-handle-id", "h%2"}, {"x-hv-offset", "0"}}, "rejected: truncated percent escape in header value: h%2"},
      {{{"x-hv-offset", "0"}}, "rejected: missing x-hv-handle-id header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer("ft_receive_stream_write_raw", bytes_of("abc"), c.headers), c.expected);
  }
  // Close reports the extent of the file, not the number of bytes sent: three bytes at offset 5
  // give 8. The refused cases left no trace in it.
  EXPECT_EQ(answer("ft_receive_stream_close", Json{{"handleId", "h"}}), "8");
  EXPECT_EQ(read_text(dir.root() / "f.bin"), std::string(5, '\0') + "abc");
}

TEST_F(FileTransferCommandsTest, WholeFileWriteTakesItsPathFromAnEncodedHeader) {
  // The header is decoded before use: %20 becomes a space and %C3%A9 the UTF-8 bytes of é. The
  // folder does not exist beforehand, so the command has to create it.
  EXPECT_EQ(answer("ft_write_unique_receive_file_raw", bytes_of("whole"),
                   {{"x-hv-file-path", dir.root().string() + "/new%20folder/r%C3%A9sum%C3%A9.txt"}}),
            R"({"filePath":")" + wished("new folder/résumé.txt") + R"(","fileName":"résumé.txt"})");
  EXPECT_EQ(read_text(dir.root() / "new folder/résumé.txt"), "whole");
  // Decodes to "../etc/x", so the escaped dots and slashes do not hide a relative path from the
  // check.
  EXPECT_EQ(answer("ft_write_unique_receive_file_raw", bytes_of("x"), {{"x-hv-file-path", "%2E%2E%2Fetc%2Fx"}}),
            "rejected: 저장 경로의 상위 디렉토리를 찾을 수 없습니다");
  EXPECT_EQ(answer("ft_write_unique_receive_file_raw", bytes_of("x")), "rejected: missing x-hv-file-path header");
  EXPECT_EQ(answer("ft_write_unique_receive_file_raw", Json::object()),
            "rejected: ft_write_unique_receive_file_raw expects a raw binary body");
}

TEST_F(FileTransferCommandsTest, PathsAPageNamesPassTheFileScopeBeforeAnythingIsTouched) {
  write_text(dir.root() / "forbidden" / "kept.txt", "kept");
  const std::string kept = wished("forbidden/kept.txt");
  const std::string fresh = wished("forbidden/new.txt");
  // Each row holds a command, its body, its headers and the path expected in the refusal. The
  // other arguments are well formed, so the scope check is what rejects the call. Two rows name a
  // file that does not exist yet, and the others one that does.
  const std::vector<std::tuple<std::string, ipc::Body, Headers, std::string>> calls = {
      {"ft_receive_stream_open", Json{{"handleId", "h1"}, {"filePath", fresh}}, {}, fresh},
      {"ft_receive_stream_discard", Json{{"handleId", "h1"}, {"filePath", kept}}, {}, kept},
      {"ft_write_unique_receive_file_raw", bytes_of("x"), {{"x-hv-file-path", fresh}}, fresh},
      {"calculate_file_checksum", Json{{"filePath", kept}, {"chunkSize", 4}}, {}, kept},
      {"ft_read_file_chunk", Json{{"path", kept}, {"offset", 0}, {"length", 4}}, {}, kept},
      {"ft_read_encrypted_chunk", Json{{"path", kept}, {"offset", 0}, {"length", 4}, {"keyHex", kKey}}, {}, kept},
  };
  for (const auto& [command, body, headers, path] : calls)
    EXPECT_EQ(answer(command, body, headers), "rejected: forbidden path: " + path) << command;
  // The error text alone would not show that the disk was left as it was, so the existing file is
  // read again and the new one is looked for.
  EXPECT_EQ(read_text(dir.root() / "forbidden" / "kept.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(FileTransferCommandsTest, ChecksumReadAndKeyCommands) {
  write_text(dir.root() / "digits.txt", "123456789");
  const std::string digits = wished("digits.txt");
  EXPECT_EQ(answer("calculate_file_checksum", Json{{"filePath", digits}, {"chunkSize", 65536}}), R"("e3069283")");
  EXPECT_EQ(answer("calculate_file_checksum", Json{{"filePath", wished("none")}, {"chunkSize", 1}}),
            "rejected: 파일 열기 실패: No such file or directory (os error 2)");
  // A negative size is refused while the arguments are decoded, before the file is opened.
  EXPECT_EQ(answer("calculate_file_checksum", Json{{"filePath", digits}, {"chunkSize", -1}}),
            "rejected: invalid args `chunkSize` for command `calculate_file_checksum`: invalid value: integer `-1`, "
            "expected u32");

  // The reply is a JSON array of byte values: 56 and 57 are the characters 8 and 9, the last two
  // of the nine bytes.
  EXPECT_EQ(answer("ft_read_file_chunk", Json{{"path", digits}, {"offset", 7}, {"length", 1ull << 40}}), "[56,57]");
  EXPECT_EQ(answer("ft_read_file_chunk", Json{{"path", digits}, {"offset", 100}, {"length", 4}}), "[]");
  EXPECT_EQ(answer("ft_read_file_chunk", Json{{"path", wished("none")}, {"offset", 0}, {"length", 4}}),
            "rejected: 파일 열기 실패: No such file or directory (os error 2)");
  // The failed checksum above is missing from this list: of the two commands that failed to open a
  // file, the chunk read alone reports to the recorder.
  EXPECT_EQ(recorded,
            std::vector<std::string>{"ft_read_file_chunk: 파일 열기 실패: No such file or directory (os error 2)"});

  const std::string key = answer("ft_generate_session_key", Json::object());
  // The reply is a JSON string, so 64 digits and two quotes make 66 characters. The substr(1, 64)
  // calls below cut the quotes off.
  ASSERT_EQ(key.size(), 66u) << key;
  auto reply = outcome("ft_encrypt_chunk", Json{{"data", {1, 2, 3}}, {"keyHex", key.substr(1, 64)}});
  ASSERT_TRUE(reply) << reply.error();
  const auto chunk = Json::parse(reply->json_text());
  auto decrypted = outcome("ft_decrypt_chunk_raw", chunk["encrypted_data"].get<Bytes>(),
                           {{"x-hv-iv-hex", chunk["iv"]}, {"x-hv-key-hex", key.substr(1, 64)}});
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(decrypted->bytes(), (Bytes{1, 2, 3}));
}

// The sender's one call per chunk: the slice of the file, encrypted, as Base64 texts that openssl decrypts back.
TEST_F(FileTransferCommandsTest, ReadEncryptedChunkGivesTheWireTextsOfOneSlice) {
  std::string content;
  for (int i = 0; i < 40'000; ++i) content.push_back(static_cast<char>(i * 7));
  write_text(dir.root() / "lesson.bin", content);
  const std::string path = wished("lesson.bin");
  // Requests one slice, undoes the Base64 of both fields and lets openssl decrypt the result. A
  // refusal comes back as text, so it shows up in the comparison.
  const auto decrypted = [&](std::uint64_t offset, std::uint64_t length) -> std::string {
    auto reply = outcome("ft_read_encrypted_chunk",
                         Json{{"path", path}, {"offset", offset}, {"length", length}, {"keyHex", kKey}});
    if (!reply) return "rejected: " + reply.error();
    const auto chunk = Json::parse(reply->json_text());
    EXPECT_TRUE(reply->json_text().starts_with(R"({"iv":")")) << reply->json_text();
    // This command sends the IV as Base64, unlike ft_encrypt_chunk, which sends hex. The openssl
    // tool expects hex, hence the conversion below.
    const auto iv = base64_decode_bytes(chunk["iv"].get<std::string>());
    const auto ciphertext = base64_decode(chunk["encrypted"].get<std::string>());
    EXPECT_TRUE(iv && iv->size() == 16u && ciphertext);
    if (!iv || !ciphertext) return {};
    std::string iv_hex;
    for (auto byte : *iv) iv_hex += fmt::format("{:02x}", byte);
    return openssl({"enc", "-d", "-aes-256-cbc", "-K", kKey, "-iv", iv_hex}, *ciphertext);
  };
  EXPECT_EQ(decrypted(0, 16'384), content.substr(0, 16'384));
  EXPECT_EQ(decrypted(32'768, 16'384), content.substr(32'768));  // the short last chunk
  EXPECT_EQ(decrypted(40'000, 16'384), "");                      // past the end: an empty chunk, 16 bytes of padding
  EXPECT_EQ(decrypted(0, 1ull << 40), content);

  // Gives the bare error without the "rejected: " prefix. If a call unexpectedly succeeds, its
  // JSON text is returned and the comparison fails.
  const auto rejected = [&](Json args) {
    auto reply = outcome("ft_read_encrypted_chunk", std::move(args));
    return reply ? reply->json_text() : reply.error();
  };
  // Dropping two digits keeps the count even, so decoding succeeds and the length check reports 31
  // bytes.
  EXPECT_EQ(rejected(Json{{"path", path}, {"offset", 0}, {"length", 4}, {"keyHex", kKey.substr(2)}}),
            "키 길이가 잘못됨: 31 (32바이트 필요)");
  EXPECT_EQ(rejected(Json{{"path", wished("none")}, {"offset", 0}, {"length", 4}, {"keyHex", kKey}}),
            "파일 열기 실패: No such file or directory (os error 2)");
  EXPECT_EQ(
      rejected(Json{{"path", path}, {"offset", 0}, {"length", 4}}),
      "invalid args `keyHex` for command `ft_read_encrypted_chunk`: command ft_read_encrypted_chunk missing required "
      "key keyHex");
}

}  // namespace
}  // namespace tovanta::commands
