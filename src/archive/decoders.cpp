/*
 * Turns an entry's compressed bytes into plain bytes behind one `read` call, with a class for each
 * library. The factory at the end picks the class, starts it where it needs starting, and hands it
 * out only if that worked. In each read, most classes take the unused part of the current chunk
 * from Feed, pass it to the library and cut off what the library consumed; Deflate64 pulls its
 * chunks through a callback instead. A read may return less than was asked for, and zero for a
 * non-empty buffer means the end.
 */
#include "archive/decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "archive/deflate64.h"
#include "archive/zip_error.h"

namespace tovanta::archive {
namespace {

// Compressed bytes not yet given to the decompressor, refilled from the input on demand.
class Feed {
 public:
  explicit Feed(CompressedInput input) : input_(std::move(input)) {}

  // Refills when empty; `ended()` tells whether the input has nothing more.
  Status top_up() {
    // Refilling while bytes are pending would overwrite the buffer they lie in. `ended_` turns
    // true only on the refill that finds nothing, so it always goes with an empty `pending_`.
    if (!pending_.empty() || ended_) return {};
    auto chunk = input_.next();
    if (!chunk) return fail(std::move(chunk.error()));
    pending_ = *chunk;
    ended_ = pending_.empty();
    return {};
  }
  // Returned by reference so that a decoder can cut consumed bytes off the front in place.
  std::span<const std::uint8_t>& pending() { return pending_; }
  bool ended() const { return ended_; }
  CompressedInput& input() { return input_; }

 private:
  CompressedInput input_;
  std::span<const std::uint8_t> pending_;
  bool ended_ = false;
};

// corrupt("deflate", "bad") gives "corrupt deflate stream: bad", which invalid_archive then wraps;
// an empty detail drops the colon.
std::string corrupt(std::string_view what, std::string_view detail = {}) {
  std::string text = "corrupt " + std::string(what) + " stream";
  if (!detail.empty()) text += ": " + std::string(detail);
  return invalid_archive(text);
}

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(CompressedInput input) : feed_(std::move(input)) {}
  // Hands out at most what is left of one chunk: a 65536-byte buffer gets 8192 bytes from a full
  // chunk.
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (auto ok = feed_.top_up(); !ok) return fail(std::move(ok.error()));
    auto& pending = feed_.pending();
    const auto n = std::min(out.size(), pending.size());
    std::copy_n(pending.begin(), n, out.begin());
    pending = pending.subspan(n);
    return n;
  }

 private:
  Feed feed_;
};

class DeflateDecoder final : public Decoder {
 public:
  explicit DeflateDecoder(CompressedInput input) : feed_(std::move(input)) {}
  ~DeflateDecoder() override {
    // The flag keeps inflateEnd away from a stream that inflateInit2 never set up.
    if (ready_) inflateEnd(&stream_);
  }
  Status init() {
    // Negative window bits select raw deflate data, without the zlib header and checksum, which is
    // how ZIP stores it.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return fail(corrupt("deflate", "cannot start the inflater"));
    ready_ = true;
    return {};
  }
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    // Goes round again only when a call produced no output, for instance when the input held just
    // part of a code table.
    while (!ended_ && !out.empty()) {
      if (auto ok = feed_.top_up(); !ok) return fail(std::move(ok.error()));
      auto& pending = feed_.pending();
      // zlib may declare next_in without const, but inflate does not write to its input.
      stream_.next_in = const_cast<Bytef*>(pending.data());
      stream_.avail_in = static_cast<uInt>(pending.size());
      stream_.next_out = out.data();
      stream_.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      // avail_in now holds what was left over: with 8192 bytes given and 200 left, the first 7992
      // are dropped.
      pending = pending.subspan(pending.size() - stream_.avail_in);
      const std::size_t produced = out.size() - stream_.avail_out;
      // Z_BUF_ERROR only says that no progress was possible. It is not damage by itself; the
      // end-of-input check below decides.
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        return fail(corrupt("deflate", stream_.msg ? stream_.msg : ""));
      // The last bytes and the end can come from the same call; the count is returned now and the
      // next read gives zero.
      if (produced > 0 || ended_) return produced;
      if (feed_.ended() && pending.empty()) return fail(corrupt("deflate", "unexpected end of stream"));
    }
    return std::size_t{0};
  }

 private:
  Feed feed_;
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
};

class Deflate64Decoder final : public Decoder {
 public:
  // The callback holds a plain pointer to the input, so the input lives on the heap at a fixed
  // address. It is also declared before the inflater, and so is built before it and destroyed
  // after it.
  explicit Deflate64Decoder(CompressedInput input)
      : input_(std::make_unique<CompressedInput>(std::move(input))),
        inflater_([input = input_.get()] { return input->next(); }) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    auto n = inflater_.read(out);
    if (!n) {
      // A failed read of the archive file keeps the system's text; damage is the archive's fault.
      if (n.error().find("(os error ") != std::string::npos || n.error().starts_with("invalid Zip archive: ")) return n;
      return fail(corrupt("deflate64", n.error()));
    }
    return n;
  }

 private:
  std::unique_ptr<CompressedInput> input_;
  Deflate64Inflater inflater_;
};

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(CompressedInput input) : feed_(std::move(input)) {}
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }
  Status init() {
    // The zeros ask for no diagnostic output and for the faster decoder that uses more memory.
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return fail(corrupt("bzip2", "cannot start the decoder"));
    ready_ = true;
    return {};
  }
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    while (!ended_ && !out.empty()) {
      if (auto ok = feed_.top_up(); !ok) return fail(std::move(ok.error()));
      auto& pending = feed_.pending();
      stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(pending.data()));
      stream_.avail_in = static_cast<unsigned>(pending.size());
      stream_.next_out = reinterpret_cast<char*>(out.data());
      stream_.avail_out = static_cast<unsigned>(out.size());
      const int rc = BZ2_bzDecompress(&stream_);
      pending = pending.subspan(pending.size() - stream_.avail_in);
      const std::size_t produced = out.size() - stream_.avail_out;
      // Unlike zlib, bzip2 returns BZ_OK when it merely lacks input, so only the check on the
      // ended feed stops a truncated stream from looping forever.
      if (rc == BZ_STREAM_END)
        ended_ = true;
      else if (rc != BZ_OK)
        return fail(corrupt("bzip2"));
      if (produced > 0 || ended_) return produced;
      if (feed_.ended() && pending.empty()) return fail(corrupt("bzip2", "unexpected end of stream"));
    }
    return std::size_t{0};
  }

 private:
  Feed feed_;
  bz_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
};

// LZMA (method 14) and XZ (method 95) over liblzma.
class LzmaDecoder final : public Decoder {
 public:
  LzmaDecoder(CompressedInput input, std::string_view what) : feed_(std::move(input)), what_(what) {}
  // lzma_end accepts a stream that is still in its LZMA_STREAM_INIT state, so no ready flag is
  // needed here.
  ~LzmaDecoder() override { lzma_end(&stream_); }

  Status init_xz() {
    // Sets no memory limit, and with flags 0 decodes a single XZ stream.
    if (lzma_stream_decoder(&stream_, std::numeric_limits<std::uint64_t>::max(), 0) != LZMA_OK)
      return fail(corrupt(what_, "cannot start the decoder"));
    return {};
  }

  // The zip form: a 2-byte version, a 2-byte properties size (5), the properties, then raw LZMA1 data that may or
  // may not end with an end marker; the entry's size tells where it ends.
  Status init_lzma(std::uint64_t uncompressed_size) {
    std::array<std::uint8_t, 9> header{};
    // Collects the 9 header bytes (2 + 2 + 5) whatever the chunk sizes are. Bytes after the header
    // stay pending and become the first raw data for read.
    for (std::size_t have = 0; have < header.size();) {
      if (auto ok = feed_.top_up(); !ok) return ok;
      auto& pending = feed_.pending();
      if (pending.empty()) return fail(corrupt(what_, "header too short"));
      const auto n = std::min(header.size() - have, pending.size());
      std::copy_n(pending.begin(), n, header.begin() + static_cast<std::ptrdiff_t>(have));
      pending = pending.subspan(n);
      have += n;
    }
    // The size is little-endian: bytes 5, 0 give 5, while 0, 5 give 1280 and are refused.
    if ((header[2] | header[3] << 8) != 5) return fail(corrupt(what_, "unexpected properties size"));
    // The extended LZMA1 filter takes the uncompressed size as an option, which raw data without
    // an end marker needs in order to stop.
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, header.data() + 4, 5) != LZMA_OK)
      return fail(corrupt(what_, "invalid properties"));
    // With the clamp below, a header that asks for 64 MiB for an entry of 1000 bytes gets the
    // minimum of 4096.
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    // No stream needs a dictionary larger than its output: a damaged header cannot make us reserve gigabytes.
    options->dict_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(uncompressed_size, LZMA_DICT_SIZE_MIN)));
    // An end marker is accepted but not required.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The size travels as two 32-bit halves: 5368709120 (5 GiB) becomes low 1073741824 and high 1.
    options->ext_size_low = static_cast<std::uint32_t>(uncompressed_size);
    options->ext_size_high = static_cast<std::uint32_t>(uncompressed_size >> 32);
    // liblzma finds the end of the chain by the LZMA_VLI_UNKNOWN entry.
    std::array<lzma_filter, 2> chain{filter, lzma_filter{LZMA_VLI_UNKNOWN, nullptr}};
    const auto rc = lzma_raw_decoder(&stream_, chain.data());
    // With no allocator given, the options came from malloc and belong to the caller. The decoder
    // does not need them once it is set up, so they are freed on success and failure alike.
    free(filter.options);
    if (rc != LZMA_OK) return fail(corrupt(what_, "cannot start the decoder"));
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    while (!ended_ && !out.empty()) {
      if (auto ok = feed_.top_up(); !ok) return fail(std::move(ok.error()));
      auto& pending = feed_.pending();
      stream_.next_in = pending.data();
      stream_.avail_in = pending.size();
      stream_.next_out = out.data();
      stream_.avail_out = out.size();
      // liblzma does not allow a return to LZMA_RUN after LZMA_FINISH; that holds because the feed
      // never leaves its ended state.
      const auto rc = lzma_code(&stream_, feed_.ended() ? LZMA_FINISH : LZMA_RUN);
      pending = pending.subspan(pending.size() - stream_.avail_in);
      const std::size_t produced = out.size() - stream_.avail_out;
      if (rc == LZMA_STREAM_END)
        ended_ = true;
      else if (rc != LZMA_OK && rc != LZMA_BUF_ERROR)
        return fail(corrupt(what_));
      if (produced > 0 || ended_) return produced;
      if (feed_.ended() && pending.empty()) return fail(corrupt(what_, "unexpected end of stream"));
    }
    return std::size_t{0};
  }

 private:
  Feed feed_;
  // Only a view, so the text must outlive the decoder; the factory passes string literals.
  std::string_view what_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ended_ = false;
};

// A finished frame does not end the entry: reading goes on with the next frame until the input
// runs out. That is why there is a flag for the frame and none for the stream.
class ZstdDecoder final : public Decoder {
 public:
  explicit ZstdDecoder(CompressedInput input) : feed_(std::move(input)), context_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
  Status init() {
    if (context_ == nullptr) return fail(corrupt("zstd", "cannot start the decoder"));
    return {};
  }
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      if (auto ok = feed_.top_up(); !ok) return fail(std::move(ok.error()));
      auto& pending = feed_.pending();
      // Input that ends right after a whole frame is the normal end. The flag starts false, so an
      // entry with no bytes at all fails as an unexpected end.
      if (feed_.ended() && frame_done_) return std::size_t{0};
      ZSTD_inBuffer in{pending.data(), pending.size(), 0};
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      const std::size_t rc = ZSTD_decompressStream(context_, &output, &in);
      pending = pending.subspan(in.pos);
      if (ZSTD_isError(rc)) return fail(corrupt("zstd", ZSTD_getErrorName(rc)));
      // Zero means that the frame is decoded and fully flushed; any other value that is not an
      // error is just a hint for the next input size.
      frame_done_ = rc == 0;
      if (output.pos > 0) return output.pos;
      if (feed_.ended() && pending.empty() && !frame_done_) return fail(corrupt("zstd", "unexpected end of stream"));
    }
    return std::size_t{0};
  }

 private:
  Feed feed_;
  ZSTD_DCtx* context_;
  bool frame_done_ = false;
};

// On failure the decoder is destroyed on return, so a half-started one never reaches the caller.
template <class D>
Result<std::unique_ptr<Decoder>> started(std::unique_ptr<D> decoder, Status status) {
  if (!status) return fail(std::move(status.error()));
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace

// Keep these cases the same as those in make_decoder. A number outside them falls past the switch
// and gives false.
bool is_supported_method(std::uint16_t method) {
  switch (static_cast<Method>(method)) {
    case Method::stored:
    case Method::deflate:
    case Method::deflate64:
    case Method::bzip2:
    case Method::lzma:
    case Method::zstd:
    case Method::xz:
      return true;
  }
  return false;
}

// Takes over `input`. Only the lzma case uses `uncompressed_size`.
Result<std::unique_ptr<Decoder>> make_decoder(Method method, CompressedInput input, std::uint64_t uncompressed_size) {
  switch (method) {
    case Method::stored:
      return std::make_unique<StoredDecoder>(std::move(input));
    case Method::deflate: {
      auto decoder = std::make_unique<DeflateDecoder>(std::move(input));
      // Runs as its own statement: arguments are evaluated in no fixed order, so calling init
      // inside the call below could meet a decoder that was already moved away.
      auto status = decoder->init();
      return started(std::move(decoder), std::move(status));
    }
    case Method::deflate64:
      return std::make_unique<Deflate64Decoder>(std::move(input));
    case Method::bzip2: {
      auto decoder = std::make_unique<Bzip2Decoder>(std::move(input));
      auto status = decoder->init();
      return started(std::move(decoder), std::move(status));
    }
    case Method::lzma: {
      auto decoder = std::make_unique<LzmaDecoder>(std::move(input), "lzma");
      auto status = decoder->init_lzma(uncompressed_size);
      return started(std::move(decoder), std::move(status));
    }
    case Method::zstd: {
      auto decoder = std::make_unique<ZstdDecoder>(std::move(input));
      auto status = decoder->init();
      return started(std::move(decoder), std::move(status));
    }
    case Method::xz: {
      auto decoder = std::make_unique<LzmaDecoder>(std::move(input), "xz");
      auto status = decoder->init_xz();
      return started(std::move(decoder), std::move(status));
    }
  }
  // Reached for a method value that has no case above.
  return fail(unsupported_archive(kMethodNotSupported));
}

}  // namespace tovanta::archive
