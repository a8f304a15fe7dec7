# Fails when FILE is larger than LIMIT bytes: `cmake -DFILE=... -DLIMIT=... -P check_file_size.cmake`.
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE} is ${size} bytes, more than the limit of ${LIMIT}")
endif()
message(STATUS "${FILE} is ${size} bytes (limit ${LIMIT})")
