# Run by `cmake --install` (and by cpack) after the variables of python-install-vars.cmake are
# set: installs the trimel Python package where Debian's python3 looks for the prefix being
# installed into, and the trimel-fleet and trimel-serve commands that start it. The folder is
# chosen here, at install time, because `cmake --install --prefix P` may name another prefix
# than the one configured.
#
#   /usr             lib/python3/dist-packages           (Debian's own packages' folder)
#   /usr/local       lib/python3.X/dist-packages         (Debian's python3 searches it)
#   a venv           lib/python3.X/site-packages         (that venv's interpreter searches it)
#   any other P      lib/python3.X/site-packages         (PYTHONPATH or a .pth names it)
#
# TRIMEL_PYTHON_INSTALL_DIR, when set at configure time, overrides the choice.

cmake_path(NORMAL_PATH CMAKE_INSTALL_PREFIX OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
set(staged "$ENV{DESTDIR}${prefix}")

# A venv's interpreter: its own version's folder, and the commands run with it.
set(venv OFF)
if(EXISTS "${staged}/pyvenv.cfg")
  file(GLOB venv_sites LIST_DIRECTORIES true "${staged}/lib/python3.*/site-packages")
  list(LENGTH venv_sites venv_count)
  if(venv_count EQUAL 1)
    set(venv ON)
    file(RELATIVE_PATH venv_site "${staged}" "${venv_sites}")
  endif()
endif()

if(TRIMEL_PYTHON_INSTALL_DIR)
  set(site "${TRIMEL_PYTHON_INSTALL_DIR}")
elseif(prefix STREQUAL "/usr")
  set(site lib/python3/dist-packages)
elseif(prefix STREQUAL "/usr/local")
  set(site lib/python${TRIMEL_PYTHON_VERSION}/dist-packages)
elseif(venv)
  set(site "${venv_site}")
else()
  set(site lib/python${TRIMEL_PYTHON_VERSION}/site-packages)
endif()
if(IS_ABSOLUTE "${site}")
  set(package_dir "${site}/trimel")
else()
  set(package_dir "${prefix}/${site}/trimel")
endif()

set(interpreter "${TRIMEL_PYTHON}")
if(venv AND EXISTS "${staged}/bin/python3")
  set(interpreter "${prefix}/bin/python3")
endif()

file(INSTALL DESTINATION "${package_dir}" TYPE FILE FILES ${TRIMEL_PY_FILES} ${TRIMEL_PY_HEADERS})
file(INSTALL DESTINATION "${package_dir}/serve" TYPE FILE FILES ${TRIMEL_SERVE_FILES})
if(TRIMEL_SERVE_WEB)
  file(INSTALL DESTINATION "${package_dir}/serve/web" TYPE FILE FILES ${TRIMEL_SERVE_WEB})
endif()

# The library's folder relative to the package, so a moved (or staged) tree still finds it.
file(RELATIVE_PATH to_library "${package_dir}" "${prefix}/${TRIMEL_INSTALL_LIBDIR}")
file(WRITE "${TRIMEL_PY_STAGE}/_location.py"
  "# Written by cmake --install: where the installed package finds libtrimel.so, relative to\n"
  "# this folder so that the installed tree can be moved.\n"
  "import os\n\n"
  "LIBRARY_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), \"${to_library}\"))\n")
file(INSTALL DESTINATION "${package_dir}" TYPE FILE FILES "${TRIMEL_PY_STAGE}/_location.py")

# The commands name the package's folder relative to themselves.
file(RELATIVE_PATH TRIMEL_PYTHON_RELDIR "${prefix}/${TRIMEL_INSTALL_BINDIR}" "${package_dir}/..")
set(TRIMEL_SCRIPT_PYTHON "${interpreter}")
foreach(command IN ITEMS trimel-fleet trimel-serve)
  configure_file("${TRIMEL_SCRIPT_SOURCE_${command}}" "${TRIMEL_PY_STAGE}/${command}" @ONLY)
  file(INSTALL DESTINATION "${prefix}/${TRIMEL_INSTALL_BINDIR}" TYPE PROGRAM
    FILES "${TRIMEL_PY_STAGE}/${command}")
endforeach()

if(NOT prefix MATCHES "^/usr(/local)?$" AND NOT venv AND NOT TRIMEL_PYTHON_INSTALL_DIR)
  message(STATUS "The trimel Python package is in ${package_dir}: its commands find it; for "
    "python3 itself put ${prefix}/${site} on PYTHONPATH or into a .pth file (docs/install.md)")
endif()
