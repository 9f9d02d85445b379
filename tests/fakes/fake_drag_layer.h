#pragma once
// A drag-layer host without a display: each layer is a record of what was done to it, kept after the layer is
// destroyed. Resizing the "window" calls the resize callbacks the host was given, as a window would.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/drag_layer.h"

namespace tovanta::fakes {

class FakeDragLayerHost final : public platform::DragLayerHost {
 public:
  struct LayerRecord {
    platform::PhysicalSize client;
    std::vector<platform::PixelBox> covers;  // every cover() in order
    bool alive = true;
  };

  // The failure the next create_drag_layer() gives; nothing: it succeeds.
  std::optional<platform::DragLayerFailure> fail_with;
  // The client size of the windows the layers are laid over.
  platform::PhysicalSize client{800, 600};
  std::vector<std::shared_ptr<LayerRecord>> layers;

  std::expected<std::unique_ptr<platform::DragLayer>, platform::DragLayerFailure> create_drag_layer(
      platform::Window&, std::function<void()> on_resized) override {
    if (fail_with) return std::unexpected(*fail_with);
    auto record = std::make_shared<LayerRecord>();
    record->client = client;
    layers.push_back(record);
    resize_callbacks_.push_back(std::move(on_resized));
    return std::make_unique<Layer>(record);
  }

  // The window's client area takes a new size: every callback runs, those of destroyed layers too.
  void resize(platform::PhysicalSize size) {
    client = size;
    for (auto& layer : layers) layer->client = size;
    for (auto& callback : resize_callbacks_) callback();
  }

  std::size_t alive_count() const {
    std::size_t count = 0;
    for (const auto& layer : layers) count += layer->alive ? 1 : 0;
    return count;
  }

 private:
  class Layer final : public platform::DragLayer {
   public:
    explicit Layer(std::shared_ptr<LayerRecord> record) : record_(std::move(record)) {}
    ~Layer() override { record_->alive = false; }
    std::optional<platform::PhysicalSize> client_size() const override { return record_->client; }
    void cover(const platform::PixelBox& region) override { record_->covers.push_back(region); }

   private:
    std::shared_ptr<LayerRecord> record_;
  };

  std::vector<std::function<void()>> resize_callbacks_;
};

}  // namespace tovanta::fakes
