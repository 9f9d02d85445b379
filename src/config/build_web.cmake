# Builds the web interface into OUT_DIR: `npm run build` in WEB_DIR with its output folder redirected.
# Run as: cmake -DWEB_DIR=<web> -DOUT_DIR=<dist> -P build_web.cmake
if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR
    "The web workspace's packages are not installed (${WEB_DIR}/node_modules is missing or incomplete).\n"
    "Run scripts/install-deps.sh once; it runs `npm ci` in web/.")
endif()
find_program(NPM npm REQUIRED)
execute_process(
  COMMAND "${NPM}" run build --silent -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Building the web interface failed (npm run build in ${WEB_DIR}):\n${output}")
endif()
