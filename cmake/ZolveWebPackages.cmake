# The front end is built with the packages that npm installs into
# web/node_modules (scripts/setup runs `npm ci`). A tree without them stops
# at configure with what to do, not deep inside the build at the first page
# it packs.
function(zolve_require_web_packages web_dir)
  if(NOT IS_DIRECTORY ${web_dir}/node_modules)
    message(FATAL_ERROR
      "${web_dir}/node_modules is missing: run scripts/setup first "
      "(it installs the front end's packages with npm ci)")
  endif()
endfunction()
