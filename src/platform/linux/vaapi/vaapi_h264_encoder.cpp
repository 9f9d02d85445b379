/*
 * Encodes NV12 pictures to H.264 on a Linux GPU through VA-API, one picture at a time and
 * synchronously. The candidate opens a render node, picks an encode entry point and starts an
 * encoder that owns the display, configuration, context, surfaces and coded buffer. Each picture
 * is copied into the input surface, described by parameter buffers, submitted, waited for and read
 * back. The reconstructed picture then becomes the reference of the next one, and the frame
 * counters advance only when the whole round succeeded.
 */
#include "platform/linux/vaapi/vaapi_h264_encoder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>
#include <va/va_enc_h264.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/log.h"
#include "core/unique_fd.h"
#include "screenshare/wgc_encoder_openh264.h"

namespace tovanta::platform::vaapi {
namespace {

constexpr std::string_view kVaapiH264EncoderTarget = "Tovanta::screenshare::wgc_encoder";
// DRM numbers render nodes from 128, so renderD128 to renderD135 are tried.
constexpr int kFirstRenderNode = 128;
constexpr int kRenderNodes = 8;
// Sets where frame_num wraps (65536). The sequence parameters and the modulo in encode_frame must
// agree on it.
constexpr unsigned kLog2MaxFrameNum = 16;
constexpr std::uint32_t kLevel41 = 41;

std::string va_error(std::string_view step, VAStatus status) { return fmt::format("{}: {}", step, vaErrorStr(status)); }

// Rounds up to whole 16-pixel macroblocks: 1080 becomes 1088, 1920 stays 1920.
std::uint32_t align16(std::uint32_t side) { return (side + 15) & ~15u; }

// An initialised VA display on an open render node; terminated and closed together.
struct Display {
  UniqueFd node;
  VADisplay display = nullptr;
  std::string path;

  Display() = default;
  // The source is left with a null display, so only the new owner terminates it.
  Display(Display&& other) noexcept
      : node(std::move(other.node)), display(std::exchange(other.display, nullptr)), path(std::move(other.path)) {}
  Display& operator=(Display&&) = delete;
  // The body runs before the members are destroyed, so the node is still open while the display is
  // terminated.
  ~Display() {
    if (display != nullptr) vaTerminate(display);
  }
};

// Returns the first node whose display initialises. A node that cannot be opened is skipped
// without touching the failure text, so the text describes the last node that opened but gave no
// usable display, or says there was no node.
Result<Display> open_display() {
  std::string last_failure = "no VA device: no DRM render node under /dev/dri";
  for (int index = kFirstRenderNode; index < kFirstRenderNode + kRenderNodes; ++index) {
    const std::string path = fmt::format("/dev/dri/renderD{}", index);
    UniqueFd node(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!node) continue;
    Display opened;
    opened.path = path;
    opened.display = vaGetDisplayDRM(node.get());
    // The display works on this descriptor, so both go into one object; leaving the iteration
    // early then releases them together.
    opened.node = std::move(node);
    if (opened.display == nullptr) {
      last_failure = fmt::format("vaGetDisplayDRM({}) returned no display", path);
      continue;
    }
    int major = 0, minor = 0;
    if (const VAStatus status = vaInitialize(opened.display, &major, &minor); status != VA_STATUS_SUCCESS) {
      last_failure = va_error(fmt::format("vaInitialize({})", path), status);
      // Nulling the handle first keeps the destructor of opened from terminating the display a
      // second time.
      vaTerminate(std::exchange(opened.display, nullptr));
      continue;
    }
    return opened;
  }
  return fail(std::move(last_failure));
}

// The encode entry point for Constrained Baseline: the full one, else the low-power one.
Result<VAEntrypoint> encode_entry_point(const Display& display) {
  // At least one element, so the driver gets a valid array even when it reports no entry points.
  std::vector<VAEntrypoint> points(static_cast<std::size_t>(std::max(vaMaxNumEntrypoints(display.display), 1)));
  int count = 0;
  const VAStatus status =
      vaQueryConfigEntrypoints(display.display, VAProfileH264ConstrainedBaseline, points.data(), &count);
  const char* vendor = vaQueryVendorString(display.display);
  const std::string where = fmt::format("{} ({})", display.path, vendor ? vendor : "unknown driver");
  // An unsupported profile is an answer, not a failed query: it leaves the list empty and ends in
  // the message about the missing entry point.
  if (status != VA_STATUS_SUCCESS && status != VA_STATUS_ERROR_UNSUPPORTED_PROFILE)
    return fail(va_error(fmt::format("vaQueryConfigEntrypoints({})", where), status));
  // The count is meaningful only after success; shrinking to it keeps unused elements out of the
  // search.
  points.resize(status == VA_STATUS_SUCCESS ? static_cast<std::size_t>(count) : 0);
  for (const VAEntrypoint wanted : {VAEntrypointEncSlice, VAEntrypointEncSliceLP}) {
    if (std::ranges::find(points, wanted) != points.end()) return wanted;
  }
  return fail(fmt::format("no H.264 encode entry point (Constrained Baseline) on {}", where));
}

// Marks a picture slot as unused. A zeroed slot would not do, since 0 is not the invalid surface
// id.
void invalidate(VAPictureH264& picture) {
  picture.picture_id = VA_INVALID_SURFACE;
  picture.flags = VA_PICTURE_H264_INVALID;
}

// One encoder session. start must succeed before the first encode_frame; after that each call
// depends on the counters and reference surface left by the previous one.
class VaapiH264Encoder final : public H264Encoder {
 public:
  VaapiH264Encoder(Display display, const EncoderSettings& settings)
      : display_(std::move(display)), settings_(settings) {}
  // Releases in the reverse order of creation. Every id starts out invalid, so this also cleans up
  // after a start that stopped halfway. display_ is destroyed after this body and is therefore
  // still usable here.
  ~VaapiH264Encoder() override {
    VADisplay va = display_.display;
    if (coded_ != VA_INVALID_ID) vaDestroyBuffer(va, coded_);
    if (context_ != VA_INVALID_ID) vaDestroyContext(va, context_);
    if (surfaces_[0] != VA_INVALID_SURFACE) vaDestroySurfaces(va, surfaces_.data(), surfaces_.size());
    if (config_ != VA_INVALID_ID) vaDestroyConfig(va, config_);
  }

  // Call once, after construction. It returns at the first failure and leaves what was already
  // created to the destructor.
  Status start(VAEntrypoint entry) {
    VADisplay va = display_.display;
    std::array<VAConfigAttrib, 2> attributes{{{VAConfigAttribRTFormat, 0}, {VAConfigAttribRateControl, 0}}};
    if (const VAStatus status = vaGetConfigAttributes(va, VAProfileH264ConstrainedBaseline, entry, attributes.data(),
                                                      static_cast<int>(attributes.size()));
        status != VA_STATUS_SUCCESS)
      return fail(va_error("vaGetConfigAttributes", status));
    // The driver reports a bit mask of what it supports, or a special value when it does not know
    // the attribute, hence two tests for each.
    if ((attributes[0].value & VA_RT_FORMAT_YUV420) == 0 || attributes[0].value == VA_ATTRIB_NOT_SUPPORTED)
      return fail("the VA H.264 encoder takes no 4:2:0 pictures");
    if ((attributes[1].value & VA_RC_CBR) == 0 || attributes[1].value == VA_ATTRIB_NOT_SUPPORTED)
      return fail("the VA H.264 encoder has no constant-bitrate rate control");
    // Narrows the reported masks to the one choice the configuration is created with.
    attributes[0].value = VA_RT_FORMAT_YUV420;
    attributes[1].value = VA_RC_CBR;
    if (const VAStatus status = vaCreateConfig(va, VAProfileH264ConstrainedBaseline, entry, attributes.data(),
                                               static_cast<int>(attributes.size()), &config_);
        status != VA_STATUS_SUCCESS)
      return fail(va_error("vaCreateConfig", status));
    const std::uint32_t width = align16(settings_.width), height = align16(settings_.height);
    if (const VAStatus status =
            vaCreateSurfaces(va, VA_RT_FORMAT_YUV420, width, height, surfaces_.data(), surfaces_.size(), nullptr, 0);
        status != VA_STATUS_SUCCESS) {
      // The destructor looks at the first id to decide whether there are surfaces to destroy, so a
      // failed call must leave invalid ids.
      surfaces_.fill(VA_INVALID_SURFACE);
      return fail(va_error("vaCreateSurfaces", status));
    }
    if (const VAStatus status =
            vaCreateContext(va, config_, static_cast<int>(width), static_cast<int>(height), VA_PROGRESSIVE,
                            surfaces_.data(), static_cast<int>(surfaces_.size()), &context_);
        status != VA_STATUS_SUCCESS)
      return fail(va_error("vaCreateContext", status));
    // Room for a picture as large as its uncompressed 4:2:0 form: 1920x1088 gives 3,133,440 bytes.
    if (const VAStatus status =
            vaCreateBuffer(va, context_, VAEncCodedBufferType, width * height * 3 / 2, 1, nullptr, &coded_);
        status != VA_STATUS_SUCCESS)
      return fail(va_error("vaCreateBuffer(coded)", status));
    return {};
  }

  PixelFormat input_format() const override { return PixelFormat::nv12; }
  EncoderSettings settings() const override { return settings_; }

  // Blocks until the picture is encoded. After a failure frame_num_ and the reference stay as they
  // were, so the next picture can take the failed one's place. If the failed picture was a
  // keyframe, frames_in_gop_ is already 0 and the next one is a keyframe again.
  Result<std::optional<EncoderOutput>> encode_frame(const YuvFrame& frame, bool force_keyframe, std::int64_t) override {
    if (frame.format() != PixelFormat::nv12 || frame.width() != settings_.width || frame.height() != settings_.height) {
      return fail(fmt::format("EncodeFrame: picture {}x{} does not match the encoder's {}x{} NV12", frame.width(),
                              frame.height(), settings_.width, settings_.height));
    }
    if (auto uploaded = upload(frame); !uploaded) return fail(std::move(uploaded.error()));
    // The counter is 0 at the first picture and after each full group: at 30 fps pictures 0, 120
    // and 240 are keyframes unless one is forced in between, which restarts the count.
    const bool idr = force_keyframe || frames_in_gop_ == 0;
    if (idr) {
      frame_num_ = 0;
      frames_in_gop_ = 0;
      // H.264 requires two IDR pictures in a row to carry different ids.
      ++idr_pic_id_;
    }
    std::vector<VABufferID> buffers;
    // Parameter buffers last for one picture. They are destroyed on failure too, as
    // build_parameters may have created some before it stopped.
    auto release = [&] {
      for (const VABufferID buffer : buffers) vaDestroyBuffer(display_.display, buffer);
    };
    Status built = build_parameters(idr, buffers);
    if (!built) {
      release();
      return fail(std::move(built.error()));
    }
    VADisplay va = display_.display;
    const VASurfaceID input = surfaces_[0];
    VAStatus status = vaBeginPicture(va, context_, input);
    // Each step runs only if the one before it succeeded, and the first failing status is kept.
    if (status == VA_STATUS_SUCCESS)
      status = vaRenderPicture(va, context_, buffers.data(), static_cast<int>(buffers.size()));
    if (status == VA_STATUS_SUCCESS) status = vaEndPicture(va, context_);
    // Waits for the hardware to finish, so the coded buffer is complete and the input surface may
    // be overwritten by the next upload.
    if (status == VA_STATUS_SUCCESS) status = vaSyncSurface(va, input);
    release();
    if (status != VA_STATUS_SUCCESS) return fail(va_error("vaEndPicture", status));

    EncoderOutput output;
    output.keyframe = idr;
    void* mapped = nullptr;
    if (status = vaMapBuffer(va, coded_, &mapped); status != VA_STATUS_SUCCESS)
      return fail(va_error("vaMapBuffer(coded)", status));
    // The driver may split the output into a linked list of segments; joined in order they form
    // the bytes of one picture.
    for (auto* segment = static_cast<VACodedBufferSegment*>(mapped); segment != nullptr;
         segment = static_cast<VACodedBufferSegment*>(segment->next)) {
      const auto* bytes = static_cast<const std::uint8_t*>(segment->buf);
      output.bytes.insert(output.bytes.end(), bytes, bytes + segment->size);
    }
    vaUnmapBuffer(va, coded_);

    // The picture just reconstructed becomes the reference and the old reference is overwritten
    // next. Picture 0 writes surface 1, picture 1 reads 1 and writes 2, picture 2 reads 2 and
    // writes 1.
    std::swap(reconstructed_, reference_);
    has_reference_ = true;
    frame_num_ = (frame_num_ + 1) % (1u << kLog2MaxFrameNum);
    frames_in_gop_ = (frames_in_gop_ + 1) % (settings_.fps * 4);
    rate_control_sent_ = true;
    // The picture was encoded and the state has moved on even when the driver delivered no bytes.
    if (output.bytes.empty()) return std::nullopt;
    return output;
  }

  // Nothing can be pending, because encode_frame waits for its own output.
  Result<std::optional<EncoderOutput>> poll_encoder_output() override { return std::nullopt; }

  // Takes effect without a keyframe: the next picture carries new rate control buffers, while the
  // sequence parameters follow at the next IDR.
  Status set_encoder_bitrate(std::uint32_t bits_per_second) override {
    settings_.bitrate = bits_per_second;
    rate_control_sent_ = false;  // the next picture carries the new rate control
    return {};
  }

 private:
  // Copies the picture into the input surface (rows of the surface's own pitch).
  Status upload(const YuvFrame& frame) {
    VADisplay va = display_.display;
    VAImage image{};
    // The derived image gives access to the memory of the surface itself, so writing to it needs
    // no second copy into the surface.
    if (const VAStatus status = vaDeriveImage(va, surfaces_[0], &image); status != VA_STATUS_SUCCESS)
      return fail(va_error("vaDeriveImage", status));
    void* mapped = nullptr;
    VAStatus status = vaMapBuffer(va, image.buf, &mapped);
    if (status == VA_STATUS_SUCCESS) {
      auto* base = static_cast<std::uint8_t*>(mapped);
      // Source rows are packed at the frame width, but the surface may use a longer pitch, so rows
      // are copied one by one. The padding up to the 16-pixel boundary is not written; the
      // cropping in the sequence parameters hides it.
      for (std::uint32_t row = 0; row < frame.height(); ++row)
        std::memcpy(base + image.offsets[0] + std::size_t{row} * image.pitches[0],
                    frame.y() + std::size_t{row} * frame.width(), frame.width());
      // An NV12 chroma row holds half as many U and V pairs of two bytes, so it is as long as a
      // luma row.
      for (std::uint32_t row = 0; row < frame.chroma_height(); ++row)
        std::memcpy(base + image.offsets[1] + std::size_t{row} * image.pitches[1],
                    frame.uv() + std::size_t{row} * frame.width(), frame.width());
      vaUnmapBuffer(va, image.buf);
    }
    // The image is released whether or not mapping worked; the mapping status is reported
    // afterwards.
    vaDestroyImage(va, image.image_id);
    if (status != VA_STATUS_SUCCESS) return fail(va_error("vaMapBuffer(image)", status));
    return {};
  }

  // VA copies the value while creating the buffer, so a local struct may be passed; the cast is
  // there because the C interface takes a non-const pointer. The id goes into buffers, which
  // encode_frame destroys.
  template <class T>
  Status add_buffer(VABufferType type, const T& value, std::vector<VABufferID>& buffers) {
    VABufferID id = VA_INVALID_ID;
    if (const VAStatus status =
            vaCreateBuffer(display_.display, context_, type, sizeof(T), 1, const_cast<T*>(&value), &id);
        status != VA_STATUS_SUCCESS)
      return fail(va_error("vaCreateBuffer", status));
    buffers.push_back(id);
    return {};
  }

  // Misc parameters travel as a type header directly followed by their struct, so both are
  // assembled in one block of bytes before the buffer is created.
  template <class T>
  Status add_misc(VAEncMiscParameterType type, const T& value, std::vector<VABufferID>& buffers) {
    std::vector<std::uint8_t> bytes(sizeof(VAEncMiscParameterBuffer) + sizeof(T));
    VAEncMiscParameterBuffer header{};
    header.type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + offsetof(VAEncMiscParameterBuffer, data), &value, sizeof(T));
    VABufferID id = VA_INVALID_ID;
    if (const VAStatus status = vaCreateBuffer(display_.display, context_, VAEncMiscParameterBufferType,
                                               static_cast<unsigned>(bytes.size()), 1, bytes.data(), &id);
        status != VA_STATUS_SUCCESS)
      return fail(va_error("vaCreateBuffer(misc)", status));
    buffers.push_back(id);
    return {};
  }

  // Appends the sequence parameters (IDR only), the rate control (when due), the picture and the
  // slice, in that order. On failure the buffers made so far remain in the list for the caller to
  // destroy.
  Status build_parameters(bool idr, std::vector<VABufferID>& buffers) {
    // 1920x1080 gives 120 x 68 macroblocks.
    const std::uint32_t width_mbs = align16(settings_.width) / 16, height_mbs = align16(settings_.height) / 16;
    const std::uint32_t gop = settings_.fps * 4;
    if (idr) {
      VAEncSequenceParameterBufferH264 sequence{};
      sequence.level_idc = kLevel41;
      sequence.intra_period = gop;
      sequence.intra_idr_period = gop;
      sequence.ip_period = 1;  // no B-frames
      sequence.bits_per_second = settings_.bitrate;
      sequence.max_num_ref_frames = 1;
      sequence.picture_width_in_mbs = static_cast<std::uint16_t>(width_mbs);
      sequence.picture_height_in_mbs = static_cast<std::uint16_t>(height_mbs);
      sequence.seq_fields.bits.chroma_format_idc = 1;
      sequence.seq_fields.bits.frame_mbs_only_flag = 1;
      sequence.seq_fields.bits.direct_8x8_inference_flag = 1;
      // The field holds the value less 4, so 16 is stored as 12.
      sequence.seq_fields.bits.log2_max_frame_num_minus4 = kLog2MaxFrameNum - 4;
      // Type 2 derives the output order from the decoding order, which is possible because there
      // are no B-frames.
      sequence.seq_fields.bits.pic_order_cnt_type = 2;
      sequence.vui_parameters_present_flag = 1;
      sequence.vui_fields.bits.timing_info_present_flag = 1;
      sequence.num_units_in_tick = 1;
      // H.264 timing counts two ticks for each frame: 30 fps is 60 ticks a second.
      sequence.time_scale = settings_.fps * 2;
      if (align16(settings_.width) != settings_.width || align16(settings_.height) != settings_.height) {
        sequence.frame_cropping_flag = 1;
        // Crop offsets count in steps of two luma samples for 4:2:0 frames: 1080 lines coded as
        // 1088 give (1088 - 1080) / 2 = 4.
        sequence.frame_crop_right_offset = (align16(settings_.width) - settings_.width) / 2;
        sequence.frame_crop_bottom_offset = (align16(settings_.height) - settings_.height) / 2;
      }
      if (auto added = add_buffer(VAEncSequenceParameterBufferType, sequence, buffers); !added) return added;
    }
    // Sent with every IDR, and with the first picture after a bitrate change.
    if (idr || !rate_control_sent_) {
      VAEncMiscParameterRateControl rate{};
      rate.bits_per_second = settings_.bitrate;
      rate.target_percentage = 100;
      // The window is in milliseconds, so the bitrate is averaged over one second.
      rate.window_size = 1000;
      if (auto added = add_misc(VAEncMiscParameterTypeRateControl, rate, buffers); !added) return added;
      VAEncMiscParameterHRD hrd{};
      hrd.buffer_size = settings_.bitrate;  // one second
      hrd.initial_buffer_fullness = settings_.bitrate / 2;
      if (auto added = add_misc(VAEncMiscParameterTypeHRD, hrd, buffers); !added) return added;
      VAEncMiscParameterFrameRate rate_of_frames{};
      rate_of_frames.framerate = settings_.fps;
      if (auto added = add_misc(VAEncMiscParameterTypeFrameRate, rate_of_frames, buffers); !added) return added;
    }

    VAEncPictureParameterBufferH264 picture{};
    picture.CurrPic.picture_id = surfaces_[reconstructed_];
    picture.CurrPic.frame_idx = frame_num_;
    // Order counts go up by two for each frame, as type 2 has it for reference pictures: frame_num
    // 3 gives 6.
    picture.CurrPic.TopFieldOrderCnt = static_cast<std::int32_t>(2 * frame_num_);
    for (auto& reference : picture.ReferenceFrames) invalidate(reference);
    // An IDR picture must not refer to anything before it, and without a reconstructed picture
    // there is nothing to predict from.
    const bool predicted = !idr && has_reference_;
    if (predicted) {
      picture.ReferenceFrames[0].picture_id = surfaces_[reference_];
      picture.ReferenceFrames[0].flags = VA_PICTURE_H264_SHORT_TERM_REFERENCE;
      // The reference is the picture coded just before: frame 5 refers to frame 4.
      picture.ReferenceFrames[0].frame_idx = frame_num_ - 1;
    }
    picture.coded_buf = coded_;
    picture.frame_num = static_cast<std::uint16_t>(frame_num_);
    picture.pic_init_qp = 26;
    picture.pic_fields.bits.idr_pic_flag = idr ? 1 : 0;
    // Every picture is kept as a reference, since the next one may predict from it.
    picture.pic_fields.bits.reference_pic_flag = 1;
    picture.pic_fields.bits.deblocking_filter_control_present_flag = 1;
    if (auto added = add_buffer(VAEncPictureParameterBufferType, picture, buffers); !added) return added;

    VAEncSliceParameterBufferH264 slice{};
    // One slice covers the whole picture: 120 x 68 = 8160 macroblocks.
    slice.num_macroblocks = width_mbs * height_mbs;
    slice.slice_type = predicted ? 0 : 2;  // P or I
    slice.idr_pic_id = static_cast<std::uint16_t>(idr_pic_id_);
    // The active reference count is given here as a value less one; it stays 0, meaning one
    // reference.
    slice.num_ref_idx_active_override_flag = 1;
    for (auto& reference : slice.RefPicList0) invalidate(reference);
    for (auto& reference : slice.RefPicList1) invalidate(reference);
    if (predicted) slice.RefPicList0[0] = picture.ReferenceFrames[0];
    return add_buffer(VAEncSliceParameterBufferType, slice, buffers);
  }

  Display display_;
  EncoderSettings settings_;
  VAConfigID config_ = VA_INVALID_ID;
  VAContextID context_ = VA_INVALID_ID;
  VABufferID coded_ = VA_INVALID_ID;
  // The input picture, then two reconstructed pictures that take turns as the current one and the reference.
  std::array<VASurfaceID, 3> surfaces_{VA_INVALID_SURFACE, VA_INVALID_SURFACE, VA_INVALID_SURFACE};
  // Indexes into surfaces_. They only trade places, so they stay different and never name the
  // input surface at 0.
  std::size_t reconstructed_ = 1;
  std::size_t reference_ = 2;
  bool has_reference_ = false;
  std::uint32_t frame_num_ = 0;
  // Pictures since the last IDR; 0 makes the next picture an IDR.
  std::uint32_t frames_in_gop_ = 0;
  std::uint32_t idr_pic_id_ = 0;
  bool rate_control_sent_ = false;
};

class VaapiCandidate final : public EncoderCandidate {
 public:
  std::string name() const override { return std::string(kVaapiEncoderName); }

  // Each step hands its error text back unchanged, so the caller learns which one stopped the
  // opening.
  Result<std::unique_ptr<H264Encoder>> open(const EncoderSettings& requested) override {
    EncoderSettings settings = requested;
    // The group length is fps x 4 and is used as a divisor, so a frame rate of 0 must not get
    // through.
    settings.fps = std::max<std::uint32_t>(settings.fps, 1);
    auto display = open_display();
    if (!display) return fail(std::move(display.error()));
    auto entry = encode_entry_point(*display);
    if (!entry) return fail(std::move(entry.error()));
    // The encoder owns the display from here on; if start fails, destroying the encoder releases
    // everything.
    auto encoder = std::make_unique<VaapiH264Encoder>(std::move(*display), settings);
    if (auto started = encoder->start(*entry); !started) return fail(std::move(started.error()));
    log::info(kVaapiH264EncoderTarget,
              "[WGC] H264Encoder ready (hardware async): {}x{} @ {}fps, {}bps, gop_target={}, provides_samples={}",
              settings.width, settings.height, settings.fps, settings.bitrate, settings.fps * 4, false);
    return std::unique_ptr<H264Encoder>(std::move(encoder));
  }
};

}  // namespace

std::unique_ptr<EncoderCandidate> make_vaapi_h264_candidate() { return std::make_unique<VaapiCandidate>(); }

// Puts VA-API ahead of any hardware candidates already in the list and leaves the rest in place.
EncoderCandidates vaapi_then_software_candidates() {
  EncoderCandidates candidates = screenshare::platform_encoder_candidates();
  candidates.hardware.insert(candidates.hardware.begin(), make_vaapi_h264_candidate());
  return candidates;
}

}  // namespace tovanta::platform::vaapi
