# Precompiled headers for the heavy headers nearly every source pulls in (asio, nlohmann, fmt, the standard library,
# GoogleTest in the tests, Qt and GStreamer where a target uses them). Each header set is compiled once, in a small
# holder library, and every target with the same compile settings reuses it: most targets have one to three sources,
# so a header set of their own would cost more than it saves.
#
# GCC only: a precompiled header whose settings do not match a target's is ignored and the header text read instead,
# so a mismatch costs time and never breaks a build; clang refuses such a header instead.
#
# Qt headers go only to targets built with QT_NO_KEYWORDS: elsewhere Qt's `emit`, `signals` and `slots` macros would
# rewrite the many identifiers of those names in non-Qt sources.
option(TOVANTA_PCH "Precompiled headers for the heavy library headers (GCC only)" ON)

set(TOVANTA_PCH_BASE_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h>
  <nlohmann/json.hpp>
  <asio/awaitable.hpp> <asio/bind_cancellation_slot.hpp> <asio/cancellation_signal.hpp> <asio/co_spawn.hpp>
  <asio/post.hpp> <asio/strand.hpp> <asio/thread_pool.hpp> <asio/use_awaitable.hpp>)
set(TOVANTA_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
set(TOVANTA_PCH_QT_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QTimer> <QtWidgets/QWidget> <QtWebEngineWidgets/QWebEngineView>)
set(TOVANTA_PCH_GST_HEADERS <gst/gst.h> <gst/sdp/sdp.h> <gst/webrtc/webrtc.h>)

function(tovanta_pch_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tovanta_pch_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# One holder library per header set; `libs` gives it the include folders, definitions and flags (PIC for Qt) of
# the targets that reuse it.
function(tovanta_pch_holder name libs defs headers)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/${name}.cpp CONTENT "// Holds the precompiled headers the other targets reuse.\n")
  add_library(${name} STATIC ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${libs})
  if(defs)
    target_compile_definitions(${name} PRIVATE ${defs})
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

function(tovanta_add_precompiled_headers)
  if(NOT TOVANTA_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  tovanta_pch_collect_targets(${PROJECT_SOURCE_DIR} targets)

  tovanta_pch_holder(tovanta_pch_base "tovanta_core" "" "${TOVANTA_PCH_BASE_HEADERS}")
  tovanta_pch_holder(tovanta_pch_test "tovanta_core;GTest::gtest;GTest::gmock" ""
    "${TOVANTA_PCH_BASE_HEADERS};${TOVANTA_PCH_TEST_HEADERS}")
  tovanta_pch_holder(tovanta_pch_gst "tovanta_core;PkgConfig::GST_WEBRTC" ""
    "${TOVANTA_PCH_BASE_HEADERS};${TOVANTA_PCH_GST_HEADERS}")
  set(qt_libs Qt6::Core Qt6::Gui Qt6::Widgets Qt6::WebEngineCore Qt6::WebEngineWidgets)
  tovanta_pch_holder(tovanta_pch_qt "tovanta_core;${qt_libs}" QT_NO_KEYWORDS
    "${TOVANTA_PCH_BASE_HEADERS};${TOVANTA_PCH_QT_HEADERS}")
  tovanta_pch_holder(tovanta_pch_qt_test "tovanta_core;GTest::gtest;GTest::gmock;${qt_libs}" QT_NO_KEYWORDS
    "${TOVANTA_PCH_BASE_HEADERS};${TOVANTA_PCH_TEST_HEADERS};${TOVANTA_PCH_QT_HEADERS}")

  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(defs ${target} COMPILE_DEFINITIONS)
    if(NOT libs)
      set(libs "")
    endif()
    if(NOT defs)
      set(defs "")
    endif()
    string(JOIN ";" libs_text ${libs})
    set(holder "")
    if(libs_text MATCHES "Qt6::")
      if("QT_NO_KEYWORDS" IN_LIST defs)
        if(libs_text MATCHES "GTest::")
          set(holder tovanta_pch_qt_test)
        else()
          set(holder tovanta_pch_qt)
        endif()
      endif()
      # Qt targets are built position-independent; a header set built without it would be ignored.
    elseif(libs_text MATCHES "PkgConfig::GST_WEBRTC")
      set(holder tovanta_pch_gst)
    elseif(libs_text MATCHES "GTest::|tovanta_fakes")
      set(holder tovanta_pch_test)
    elseif(libs_text MATCHES "tovanta_")
      set(holder tovanta_pch_base)
    endif()
    if(holder)
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${holder})
    endif()
  endforeach()
endfunction()
