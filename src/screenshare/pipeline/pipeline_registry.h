#pragma once
// The running capture pipelines by session id (compared byte for byte), behind one asynchronous lock that is held
// only for a lookup, an insertion, a removal or a take-all.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/async/runtime.h"
#include "core/async/sync.h"
#include "screenshare/pipeline/pipeline_links.h"
#include "screenshare/pipeline/wgc_pipeline.h"

namespace tovanta::screenshare::pipeline {

// One running pipeline, owned by its map entry. Dropping it stops and joins the pipeline thread; its tasks are left
// to end by themselves.
struct WgcPipelineSession {
  WgcPipelineHandle handle;
  async::TaskHandle forwarder;
  SharedFlag keyframe_request;
  SharedBitrate target_bitrate_bps;
  SharedFlag stop_requested;
  std::optional<async::TaskHandle> watcher;

  // The stop sequence of the commands, up to the join: no "wgc-pipeline-ended" follows.
  void silence_and_abort_tasks() {
    stop_requested->store(true);
    forwarder.abort();
    if (watcher) watcher->abort();
  }
};

using WgcPipelineMap = std::unordered_map<std::string, std::unique_ptr<WgcPipelineSession>>;

class WgcPipelineRegistry {
 public:
  async::AsyncMutex lock;
  WgcPipelineMap sessions;
};

}  // namespace tovanta::screenshare::pipeline
