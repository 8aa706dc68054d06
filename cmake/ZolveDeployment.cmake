# Every value that differs per deployment and is fixed when zolve-desktop is
# built, in one place:
#
#   the page's settings   ZOLVE_WEB_DOMAIN_ENDPOINTS, ZOLVE_WEB_DOH_RECORD,
#                         ZOLVE_WEB_DOMAIN_DATA_ENCRYPTION_KEY,
#                         ZOLVE_WEB_DOMAIN_DATA_IV, ZOLVE_WEB_DNS_SERVERS,
#                         ZOLVE_WEB_HKDF_SALT_LABEL, ZOLVE_WEB_HKDF_INFO_LABEL
#                         and the ZOLVE_WEB_LINK_* addresses (their forms are
#                         checked by web/build/settings.mjs);
#   the speed-test host   ZOLVE_WEB_SPEED_TEST_HOST: the page builds its
#                         addresses from it and the speed commands accept no
#                         other;
#   the updater           ZOLVE_UPDATE_URLS (comma-separated https URLs of the
#                         manifest) and ZOLVE_UPDATER_PUBKEY (base64 text of
#                         the minisign public-key file); both empty: the
#                         updater answers "updates are not available in this
#                         build".
#
# Each is a cache variable (-DNAME=VALUE); a page setting left empty here is
# also taken from the environment variable of the same name.
#
# ZOLVE_TEST_WORLD_VALUES=ON (the test presets, the demo and scripts/test set
# it) fills what is left empty with the test world's harmless values: the
# page's from web/.env.test, the speed-test host speed.example.test. Without
# it nothing of the test world is built in: the page is built strictly (a
# missing setting fails its build, naming it) and configure says what is
# missing.

option(ZOLVE_TEST_WORLD_VALUES
  "Fill missing deployment values with the test world's (tests, demo)" OFF)

set(ZOLVE_WEB_DEPLOYMENT_SETTINGS
  DOMAIN_ENDPOINTS DOH_RECORD DOMAIN_DATA_ENCRYPTION_KEY DOMAIN_DATA_IV DNS_SERVERS
  HKDF_SALT_LABEL HKDF_INFO_LABEL SPEED_TEST_HOST
  LINK_TELEGRAM_SUPPORT LINK_MESSENGER LINK_FACEBOOK LINK_TELEGRAM_GROUP
  LINK_TELEGRAM_CHANNEL LINK_PLAN_PURCHASE LINK_PRIVACY_POLICY LINK_TERMS)

set(zolve_missing_deployment_values "")
# The environment of the page's build: each setting given, and strict mode
# unless the test world's values may fill the gaps.
set(ZOLVE_WEB_BUILD_ENV "")
foreach(setting IN LISTS ZOLVE_WEB_DEPLOYMENT_SETTINGS)
  set(name ZOLVE_WEB_${setting})
  set(given "")
  if(DEFINED ENV{${name}})
    set(given "$ENV{${name}}")
  endif()
  set(${name} "${given}" CACHE STRING "Page setting ${name} of this deployment")
  if(${name} STREQUAL "" AND setting STREQUAL "SPEED_TEST_HOST" AND ZOLVE_TEST_WORLD_VALUES)
    set(${name} "speed.example.test")
  endif()
  if(${name} STREQUAL "")
    list(APPEND zolve_missing_deployment_values ${name})
  else()
    list(APPEND ZOLVE_WEB_BUILD_ENV "${name}=${${name}}")
  endif()
endforeach()
if(NOT ZOLVE_TEST_WORLD_VALUES)
  list(APPEND ZOLVE_WEB_BUILD_ENV "ZOLVE_WEB_STRICT=1")
endif()

if(NOT ZOLVE_WEB_SPEED_TEST_HOST STREQUAL ""
   AND NOT ZOLVE_WEB_SPEED_TEST_HOST MATCHES "^[A-Za-z0-9.-]+[.][A-Za-z0-9.-]+$")
  message(FATAL_ERROR
    "ZOLVE_WEB_SPEED_TEST_HOST must be a host name, not '${ZOLVE_WEB_SPEED_TEST_HOST}'")
endif()

set(ZOLVE_UPDATE_URLS "" CACHE STRING
  "Comma-separated https URLs of the update manifest, tried in order")
set(ZOLVE_UPDATER_PUBKEY "" CACHE STRING
  "Base64 text of the minisign public-key file that signs update packages")
foreach(name ZOLVE_UPDATE_URLS ZOLVE_UPDATER_PUBKEY)
  if(${name} STREQUAL "")
    list(APPEND zolve_missing_deployment_values ${name})
  endif()
endforeach()

if(zolve_missing_deployment_values AND NOT ZOLVE_TEST_WORLD_VALUES)
  list(JOIN zolve_missing_deployment_values ", " zolve_missing_text)
  message(WARNING
    "This build has no deployment values for: ${zolve_missing_text}. "
    "zolve-desktop's page cannot be built without its settings, and without the update "
    "URLs and key the updater offers no updates. Pass them as -DNAME=VALUE "
    "(see cmake/ZolveDeployment.cmake), or -DZOLVE_TEST_WORLD_VALUES=ON for the test "
    "world's harmless values.")
endif()
