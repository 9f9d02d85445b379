# Builds the page API script (web/src/orvel/api/inject.ts as one classic script) into OUT_DIR.
# Run as: cmake -DWEB_DIR=<web> -DOUT_DIR=<folder> -P build_page_api.cmake
if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR
    "The web workspace's packages are not installed (${WEB_DIR}/node_modules is missing or incomplete).\n"
    "Run scripts/install-deps.sh once; it runs `npm ci` in web/.")
endif()
execute_process(
  COMMAND "${WEB_DIR}/node_modules/.bin/vite" build --config vite.api.config.ts --outDir "${OUT_DIR}" --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${OUT_DIR}/orvel_page_api.js")
  message(FATAL_ERROR "Building the page API script failed (vite in ${WEB_DIR}):\n${output}")
endif()
