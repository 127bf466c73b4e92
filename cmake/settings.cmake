# Reads the settings file once at configure time and turns it into a header,
# so the native code and the front end (which reads the same file) agree.
file(READ "${VELMORA_SETTINGS}" _settings)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORA_SETTINGS}")

function(_velmora_setting out key)
  string(JSON _v ERROR_VARIABLE _err GET "${_settings}" ${key})
  if(_err)
    set(_v "")
  endif()
  set(${out} "${_v}" PARENT_SCOPE)
endfunction()

string(JSON _api_count LENGTH "${_settings}" apiHosts)
if(NOT _api_count EQUAL 4)
  message(FATAL_ERROR "settings: apiHosts must list exactly four hosts")
endif()
set(VELMORA_API_HOSTS_CXX "")
math(EXPR _last "${_api_count} - 1")
foreach(i RANGE ${_last})
  string(JSON _h GET "${_settings}" apiHosts ${i})
  string(APPEND VELMORA_API_HOSTS_CXX "    \"${_h}\",\n")
endforeach()

foreach(k webSite shortSite helpSite mediaHost updateHost updaterPublicKey discordAppId discordLargeText)
  _velmora_setting(_v ${k})
  set(VELMORA_S_${k} "${_v}")
endforeach()

# Test builds name loopback certificates; they are embedded so the program
# still needs no file beside it.
_velmora_setting(_cert trustedCertificate)
_velmora_setting(_ca trustedAuthority)
set(VELMORA_TRUSTED_CERT_PEM "")
set(VELMORA_TRUSTED_CA_PEM "")
if(VELMORA_TEST_BUILD)
  if(_cert)
    file(READ "${PROJECT_SOURCE_DIR}/${_cert}" VELMORA_TRUSTED_CERT_PEM)
  endif()
  if(_ca)
    file(READ "${PROJECT_SOURCE_DIR}/${_ca}" VELMORA_TRUSTED_CA_PEM)
  endif()
endif()

string(REGEX MATCH "^[0-9]+$" _id_ok "${VELMORA_S_discordAppId}")
string(LENGTH "${VELMORA_S_discordAppId}" _id_len)
if(NOT _id_ok OR NOT _id_len EQUAL 19)
  message(FATAL_ERROR "settings: discordAppId must be 19 decimal digits")
endif()

if(VELMORA_TEST_BUILD)
  set(VELMORA_TEST_BUILD_BOOL true)
else()
  set(VELMORA_TEST_BUILD_BOOL false)
endif()

set(VELMORA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/config/settings.h.in" "${VELMORA_GENERATED_DIR}/config/settings.h" @ONLY)
