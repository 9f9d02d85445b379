# Builds the plugins' global scripts (web/src/orvel/api/plugins/entries/<name>.ts, one classic script each) into
# OUT_DIR. Run as: cmake -DWEB_DIR=<web> -DOUT_DIR=<folder> "-DPLUGINS=a;b" -P build_plugin_scripts.cmake
if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR
    "The web workspace's packages are not installed (${WEB_DIR}/node_modules is missing or incomplete).\n"
    "Run scripts/install-deps.sh once; it runs `npm ci` in web/.")
endif()
foreach(plugin IN LISTS PLUGINS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ORVEL_PLUGIN=${plugin}
            "${WEB_DIR}/node_modules/.bin/vite" build --config vite.plugins.config.ts --outDir "${OUT_DIR}" --logLevel warn
    WORKING_DIRECTORY "${WEB_DIR}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT EXISTS "${OUT_DIR}/orvel_plugin_${plugin}.js")
    message(FATAL_ERROR "Building the ${plugin} plugin script failed (vite in ${WEB_DIR}):\n${output}")
  endif()
endforeach()
