#pragma once

namespace tovanta::commands {}
