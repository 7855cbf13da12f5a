# Installs the built plug-in for the user who runs it, where Linux hosts look: the script behind
# the targets install-clap and install-vst3, so that the home folder is read from HOME when the
# target runs, never fixed when the build was configured.
#   cmake -DFORMAT=clap -DFILES="<quenz.clap>;<libwebgpu_wrapper.so>" -P InstallForUser.cmake
#   cmake -DFORMAT=vst3 -DFILES=<quenz.vst3 folder> -P InstallForUser.cmake
# CLAP: the files go into ~/.clap. VST3: the bundle replaces ~/.vst3/<its name> whole. Both folders
# are made when missing. Each file or bundle is copied beside its place under a temporary name and
# then renamed over it, so that a host that has the old module loaded keeps reading the old file.
set(home "$ENV{HOME}")
if(home STREQUAL "" OR NOT IS_ABSOLUTE "${home}")
  message(FATAL_ERROR "HOME does not name a folder: there is no home to install into")
endif()
if(FORMAT STREQUAL "clap")
  set(folder "${home}/.clap")
elseif(FORMAT STREQUAL "vst3")
  set(folder "${home}/.vst3")
else()
  message(FATAL_ERROR "FORMAT must be clap or vst3, not \"${FORMAT}\"")
endif()
file(MAKE_DIRECTORY "${folder}")

foreach(from ${FILES})
  get_filename_component(name "${from}" NAME)
  set(to "${folder}/${name}")
  set(temporary "${folder}/.${name}.installing")
  file(REMOVE_RECURSE "${temporary}")
  if(IS_DIRECTORY "${from}")
    file(COPY "${from}/" DESTINATION "${temporary}" USE_SOURCE_PERMISSIONS)
    file(REMOVE_RECURSE "${to}")
  else()
    file(COPY_FILE "${from}" "${temporary}")
  endif()
  file(RENAME "${temporary}" "${to}")
  message(STATUS "Installed ${to}")
endforeach()
