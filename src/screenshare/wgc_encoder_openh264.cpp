/*
 * Turns I420 pictures into H.264 byte streams through the openh264 library. A candidate resolves
 * its thread and slice counts once, and each call of its open() creates, configures and
 * initialises a separate library encoder, then hands it to an encoder object that owns it until
 * destruction. Pictures go in and their bytes come back within the same encode call, so polling
 * has nothing to deliver. The settings kept beside the library handle are what incoming pictures
 * are checked against, and their bitrate changes only when the library has accepted the new one.
 */
#include "screenshare/wgc_encoder_openh264.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <thread>

#include "core/log.h"
#include "screenshare/library_error.h"

namespace tovanta::screenshare {

namespace {

constexpr std::string_view kWgcEncoderOpenh264Target = "Tovanta::screenshare::wgc_encoder";
// When the machine's count is asked for: beyond a few threads the gain is small for screen content.
constexpr std::uint32_t kMaxThreads = 4;

// Covers only the listed library codes; any other value keeps "unknown error", and the number
// itself is passed on with the text so that it can still be told apart.
std::string codec_error(int code) {
  std::string_view message = "unknown error";
  switch (code) {
    case cmInitParaError:
      message = "invalid parameter";
      break;
    case cmUnknownReason:
      message = "unknown reason";
      break;
    case cmMallocMemeError:
      message = "out of memory";
      break;
    case cmInitExpected:
      message = "encoder not initialised";
      break;
    case cmUnsupportedData:
      message = "unsupported data";
      break;
    default:
      break;
  }
  return library_error(code, message);
}

// Has the signature the library demands of a trace callback; context and level are ignored. A null
// message becomes empty text, because formatting a null C string is undefined.
void forward_trace(void*, int, const char* message) {
  log::warn(kWgcEncoderOpenh264Target, "[WGC] openh264: {}", message ? message : "");
}

// A nonzero request is taken as it is, even above kMaxThreads. For 0 the core count is clamped: 16
// cores give 4, and a count of 0, which the standard library returns when it cannot tell, gives 1.
std::uint32_t thread_count(std::uint32_t requested) {
  if (requested) return requested;
  return std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

// Takes ownership of an encoder that is already initialised, so the destructor can uninitialise it
// and then destroy it, in that order.
class OpenH264Encoder final : public H264Encoder {
 public:
  OpenH264Encoder(ISVCEncoder* encoder, const EncoderSettings& settings) : encoder_(encoder), settings_(settings) {}
  ~OpenH264Encoder() override {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }

  PixelFormat input_format() const override { return PixelFormat::i420; }
  EncoderSettings settings() const override { return settings_; }

  // An empty result means that the picture produced no bytes, which is not a failure. sample_time
  // counts 100-nanosecond units: the division by 10,000 turns 333,333 into 33 milliseconds, and
  // negative times count as 0.
  Result<std::optional<EncoderOutput>> encode_frame(const YuvFrame& frame, bool force_keyframe,
                                                    std::int64_t sample_time) override {
    // The planes are handed over as bare pointers, so a picture of another size would make the
    // library read with the wrong geometry. Checking before the keyframe request also means that a
    // rejected picture does not use that request up.
    if (frame.format() != PixelFormat::i420 || frame.width() != settings_.width || frame.height() != settings_.height) {
      return fail(fmt::format("EncodeFrame: picture {}x{} does not match the encoder's {}x{} I420", frame.width(),
                              frame.height(), settings_.width, settings_.height));
    }
    // Must come before EncodeFrame, since it applies to the next picture encoded.
    if (force_keyframe) encoder_->ForceIntraFrame(true);

    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = static_cast<int>(frame.width());
    picture.iPicHeight = static_cast<int>(frame.height());
    // The strides equal the plane widths, so rows must be packed without padding.
    picture.iStride[0] = static_cast<int>(frame.width());
    picture.iStride[1] = picture.iStride[2] = static_cast<int>(frame.chroma_width());
    // The library's struct has non-const plane pointers, hence the casts.
    picture.pData[0] = const_cast<std::uint8_t*>(frame.y());
    picture.pData[1] = const_cast<std::uint8_t*>(frame.u());
    picture.pData[2] = const_cast<std::uint8_t*>(frame.v());
    // The rate control paces itself on these milliseconds.
    picture.uiTimeStamp = std::max<std::int64_t>(sample_time, 0) / 10'000;

    SFrameBSInfo info{};
    if (const int rc = encoder_->EncodeFrame(&picture, &info); rc != cmResultSuccess) {
      return fail("EncodeFrame: " + codec_error(rc));
    }
    // With frame skipping enabled the rate control may drop a picture to hold the bitrate; the
    // caller then gets nothing to send for it.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return std::nullopt;

    EncoderOutput output;
    // Only an IDR picture counts as a keyframe, since a decoder can start there without earlier
    // pictures.
    output.keyframe = info.eFrameType == videoFrameTypeIDR;
    // The library gives the length of each NAL unit but no total per layer. The units lie one
    // after another in pBsBuf, so lengths of 20 and 8 mean that 28 bytes are appended. The bytes
    // are copied because the buffer belongs to the encoder.
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
      const SLayerBSInfo& unit = info.sLayerInfo[layer];
      std::size_t size = 0;
      for (int nal = 0; nal < unit.iNalCount; ++nal) size += static_cast<std::size_t>(unit.pNalLengthInByte[nal]);
      output.bytes.insert(output.bytes.end(), unit.pBsBuf, unit.pBsBuf + size);
    }
    if (output.bytes.empty()) return std::nullopt;
    return output;
  }

  Result<std::optional<EncoderOutput>> poll_encoder_output() override { return std::nullopt; }

  // The library takes a signed int, so a request of 3,000,000,000 is passed on as 2,147,483,647,
  // while settings() reports the requested number. On failure the stored bitrate stays as it was.
  Status set_encoder_bitrate(std::uint32_t bits_per_second) override {
    SBitrateInfo bitrate{SPATIAL_LAYER_ALL, static_cast<int>(std::min<std::uint32_t>(bits_per_second, INT32_MAX))};
    if (const int rc = encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate); rc != cmResultSuccess) {
      return fail(fmt::format("ENCODER_OPTION_BITRATE({}): {}", bits_per_second, codec_error(rc)));
    }
    settings_.bitrate = bits_per_second;
    return {};
  }

 private:
  ISVCEncoder* encoder_;
  EncoderSettings settings_;
};

// A count of 0 is resolved in the constructor: with 0 threads and 0 slices on an 8-core machine,
// both become 4.
class OpenH264Candidate final : public EncoderCandidate {
 public:
  explicit OpenH264Candidate(const OpenH264Tuning& tuning)
      : tuning_(tuning), threads_(thread_count(tuning.threads)), slices_(tuning.slices ? tuning.slices : threads_) {}

  std::string name() const override { return std::string(kOpenH264EncoderName); }

  // Works on a copy of the request with fps raised to at least 1, and the opened encoder reports
  // that copy. The keyframe interval is four seconds of frames: 30 fps gives 120.
  Result<std::unique_ptr<H264Encoder>> open(const EncoderSettings& requested) override {
    EncoderSettings settings = requested;
    settings.fps = std::max<std::uint32_t>(settings.fps, 1);
    const std::uint32_t gop = settings.fps * 4;

    ISVCEncoder* raw = nullptr;
    if (const int rc = WelsCreateSVCEncoder(&raw); rc != 0 || raw == nullptr) {
      return fail("WelsCreateSVCEncoder: " + codec_error(rc));
    }
    // SetOption takes the address of a value, so even the function pointer goes through a
    // variable. Both options are set before InitializeExt so that errors during initialisation
    // reach the log as well.
    int trace_level = WELS_LOG_ERROR;
    WelsTraceCallback trace = &forward_trace;
    raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
    raw->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &trace);

    SEncParamExt params{};
    // Fills in the library's defaults first; what is not assigned below, such as an absent tuning
    // value, keeps them.
    raw->GetDefaultParams(&params);
    params.iUsageType = tuning_.screen_content ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    params.iPicWidth = static_cast<int>(settings.width);
    params.iPicHeight = static_cast<int>(settings.height);
    params.iTargetBitrate = static_cast<int>(std::min<std::uint32_t>(settings.bitrate, INT32_MAX));
    params.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    params.iRCMode = RC_BITRATE_MODE;
    // Without skipping, screen-content rate control does not come down to a lowered target.
    params.bEnableFrameSkip = true;
    params.fMaxFrameRate = static_cast<float>(settings.fps);
    params.uiIntraPeriod = gop;
    params.iTemporalLayerNum = 1;
    params.iSpatialLayerNum = 1;
    params.iNumRefFrame = 1;
    params.iEntropyCodingModeFlag = 0;  // CAVLC: Baseline
    // Parameter set ids stay the same from one IDR to the next.
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    params.bPrefixNalAddingCtrl = false;
    params.bEnableLongTermReference = false;
    // Keyframes come on the interval and on request only; a scene-change IDR would be an unplanned burst.
    params.bEnableSceneChangeDetect = false;
    params.iMultipleThreadIdc = static_cast<unsigned short>(threads_);
    if (tuning_.complexity) {
      params.iComplexityMode = *tuning_.complexity == OpenH264Tuning::Complexity::low      ? LOW_COMPLEXITY
                               : *tuning_.complexity == OpenH264Tuning::Complexity::medium ? MEDIUM_COMPLEXITY
                                                                                           : HIGH_COMPLEXITY;
    }
    if (tuning_.adaptive_quant) params.bEnableAdaptiveQuant = *tuning_.adaptive_quant;
    if (tuning_.background_detection) params.bEnableBackgroundDetection = *tuning_.background_detection;

    // The single spatial layer carries its own size, frame rate and bitrate, which have to agree
    // with the picture-wide values above.
    SSpatialLayerConfig& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = params.iPicWidth;
    layer.iVideoHeight = params.iPicHeight;
    layer.fFrameRate = params.fMaxFrameRate;
    layer.iSpatialBitrate = params.iTargetBitrate;
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    layer.uiProfileIdc = PRO_BASELINE;
    // A fixed slice count is asked for only above one slice.
    layer.sSliceArgument.uiSliceMode = slices_ > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = slices_;
    // Tell decoders what the converter produces: studio-range BT.709.
    layer.bVideoSignalTypePresent = true;
    layer.uiVideoFormat = VF_UNDEF;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_BT709;
    layer.uiTransferCharacteristics = TRC_BT709;
    layer.uiColorMatrix = CM_BT709;

    // No encoder object owns the handle yet, so a failure has to destroy it here. Uninitialize is
    // left out because initialisation did not succeed.
    if (const int rc = raw->InitializeExt(&params); rc != cmResultSuccess) {
      WelsDestroySVCEncoder(raw);
      return fail("InitializeExt: " + codec_error(rc));
    }
    int format = videoFormatI420;
    raw->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

    log::info(kWgcEncoderOpenh264Target,
              "[WGC] H264Encoder ready: {}x{} @ {}fps, {}bps, gop_target={}, provides_samples={}", settings.width,
              settings.height, settings.fps, settings.bitrate, gop, true);
    // From here on the encoder object owns the handle.
    return std::make_unique<OpenH264Encoder>(raw, settings);
  }

 private:
  OpenH264Tuning tuning_;
  // Declared before slices_, whose initialiser reads it; swapping the two would read an unset
  // value.
  std::uint32_t threads_;
  std::uint32_t slices_;
};

}  // namespace

std::unique_ptr<EncoderCandidate> make_openh264_candidate(OpenH264Tuning tuning) {
  return std::make_unique<OpenH264Candidate>(tuning);
}

// Fills only the software list, with one candidate that has the default tuning.
EncoderCandidates platform_encoder_candidates() {
  EncoderCandidates candidates;
  candidates.software.push_back(make_openh264_candidate());
  return candidates;
}

}  // namespace tovanta::screenshare
