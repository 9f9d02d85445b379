#pragma once
// The web interface built into this executable (the library tovanta_web_assets, generated at build time).

#include "config/asset_table.h"

namespace tovanta::config {

EmbeddedAssetTable embedded_asset_table();

}  // namespace tovanta::config
