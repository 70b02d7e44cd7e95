# Run at install time (install(CODE) in the top CMakeLists.txt): writes
# zavreclib.pc for the prefix being installed to. Directories given relative
# to the prefix are written as ${prefix}/dir, absolute ones as they are;
# repeated and trailing slashes are dropped, so "--prefix /opt/zav/" gives
# the same file as "--prefix /opt/zav".
function(zav_pc_clean_path out path)
  string(REGEX REPLACE "/+" "/" path "${path}")
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(zav_pc_dir out dir)
  zav_pc_clean_path(dir "${dir}")
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  elseif(ZAV_PC_PREFIX STREQUAL "/")
    set(${out} "\${prefix}${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

zav_pc_clean_path(ZAV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
zav_pc_dir(ZAV_PC_LIBDIR_VALUE "${ZAV_PC_LIBDIR}")
zav_pc_dir(ZAV_PC_INCLUDEDIR_VALUE "${ZAV_PC_INCLUDEDIR}")
configure_file("${ZAV_PC_TEMPLATE}" "${ZAV_PC_OUTPUT}" @ONLY)
