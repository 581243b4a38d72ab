# The cipher constants and stored passwords of this build.
target_sources(dbupdate_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stored_password.cc)
