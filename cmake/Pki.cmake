# The root certificate that copies trust for the signaling server ("cv2.dt").
# Without CORVANE_ROOT_CERT a development CA is made once per build folder,
# together with a server certificate for localhost and 127.0.0.1 that the
# local corvane-signal and the tests use. The keys stay in the build folder.
set(CORVANE_PKI_DIR ${CMAKE_BINARY_DIR}/pki)

if(CORVANE_ROOT_CERT STREQUAL "")
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  if(NOT EXISTS ${CORVANE_PKI_DIR}/ca.pem OR NOT EXISTS ${CORVANE_PKI_DIR}/server.pem)
    file(MAKE_DIRECTORY ${CORVANE_PKI_DIR})
    message(STATUS "Creating a development CA in ${CORVANE_PKI_DIR}")
    file(WRITE ${CORVANE_PKI_DIR}/server.ext
      "basicConstraints=CA:FALSE\n"
      "keyUsage=digitalSignature,keyEncipherment\n"
      "extendedKeyUsage=serverAuth\n"
      "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    set(_run ${OPENSSL_EXECUTABLE})
    execute_process(COMMAND ${_run} req -x509 -newkey rsa:2048 -nodes -days 3650
        -subj "/CN=${CORVANE_PRODUCT_NAME} Development CA"
        -addext "basicConstraints=critical,CA:TRUE"
        -addext "keyUsage=critical,keyCertSign,cRLSign"
        -keyout ca.key -out ca.pem
      WORKING_DIRECTORY ${CORVANE_PKI_DIR} RESULT_VARIABLE r1 OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${_run} req -newkey rsa:2048 -nodes -subj "/CN=localhost"
        -keyout server.key -out server.csr
      WORKING_DIRECTORY ${CORVANE_PKI_DIR} RESULT_VARIABLE r2 OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${_run} x509 -req -in server.csr -CA ca.pem -CAkey ca.key
        -CAcreateserial -days 3650 -extfile server.ext -out server.pem
      WORKING_DIRECTORY ${CORVANE_PKI_DIR} RESULT_VARIABLE r3 OUTPUT_QUIET ERROR_QUIET)
    if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0 OR NOT r3 EQUAL 0)
      message(FATAL_ERROR "Could not create the development CA in ${CORVANE_PKI_DIR}")
    endif()
    file(CHMOD ${CORVANE_PKI_DIR}/ca.key ${CORVANE_PKI_DIR}/server.key
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  set(_root_cert ${CORVANE_PKI_DIR}/ca.pem)
else()
  if(NOT EXISTS ${CORVANE_ROOT_CERT})
    message(FATAL_ERROR "CORVANE_ROOT_CERT names a missing file: ${CORVANE_ROOT_CERT}")
  endif()
  set(_root_cert ${CORVANE_ROOT_CERT})
endif()

file(MAKE_DIRECTORY ${CORVANE_BIN_DIR})
configure_file(${_root_cert} ${CORVANE_BIN_DIR}/cv2.dt COPYONLY)
file(MD5 ${CORVANE_BIN_DIR}/cv2.dt CORVANE_ROOT_CERT_MD5)
string(TOUPPER ${CORVANE_ROOT_CERT_MD5} CORVANE_ROOT_CERT_MD5)
