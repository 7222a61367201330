# Programs some tests and benchmarks need beyond the toolchain, GoogleTest
# and Qt, found once for every folder.  A missing one is not an error: the
# tests that need it register with tvn_skipped_test() and say why.  Each
# sets its variable below to what was found, and TVN_<NAME>_MISSING to the
# reason when it was not (empty otherwise); tvn_missing_reason() joins the
# reasons of several.

# tvn_missing_reason(VAR NAME...): VAR is the reasons of the NAMEs that are
# missing (EXIM, PYTHON3, AIOSMTPD, OPENSSL, CHROMIUM, WINE, PROMETHEUS),
# empty when none is.
function(tvn_missing_reason var)
  set(reasons)
  foreach(name ${ARGN})
    if(TVN_${name}_MISSING)
      list(APPEND reasons "${TVN_${name}_MISSING}")
    endif()
  endforeach()
  list(JOIN reasons "; " reasons)
  set(${var} "${reasons}" PARENT_SCOPE)
endfunction()

if(NOT WIN32)
  # Python 3 (TVN_PYTHON3) and its aiosmtpd module: the small mail server of
  # the mail tests and benchmark, and the reader of what a real one
  # delivered.  Debian's aiosmtpd belongs to the system's own interpreter,
  # which a python3 earlier on PATH may not be.
  set(TVN_PYTHON3_MISSING)
  set(TVN_AIOSMTPD_MISSING)
  find_program(TVN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(TVN_PYTHON3 python3)
  if(NOT TVN_PYTHON3)
    set(TVN_PYTHON3_MISSING "python3 is not installed")
    set(TVN_AIOSMTPD_MISSING "python3 is not installed")
  else()
    execute_process(COMMAND ${TVN_PYTHON3} -c "import aiosmtpd"
      RESULT_VARIABLE aiosmtpd_result OUTPUT_QUIET ERROR_QUIET)
    if(NOT aiosmtpd_result EQUAL 0)
      set(TVN_AIOSMTPD_MISSING
        "${TVN_PYTHON3} has no aiosmtpd module (Debian: python3-aiosmtpd)")
    endif()
  endif()

  # openssl (TVN_OPENSSL_PROGRAM): the certificates of the TLS variants.
  set(TVN_OPENSSL_MISSING)
  find_program(TVN_OPENSSL_PROGRAM openssl)
  if(NOT TVN_OPENSSL_PROGRAM)
    set(TVN_OPENSSL_MISSING "the openssl program is not installed")
  endif()

  # Exim (TVN_EXIM_PROGRAM, Debian's exim4), for the report mail against a
  # real mail server.  It conflicts with every other mail transport as a
  # package, so the set-up (scripts/install_deps.sh) leaves it out where
  # another one is installed.
  set(TVN_EXIM_MISSING)
  find_program(TVN_EXIM_PROGRAM exim4 PATHS /usr/sbin NO_DEFAULT_PATH)
  find_program(TVN_EXIM_PROGRAM exim4)
  if(NOT TVN_EXIM_PROGRAM)
    set(TVN_EXIM_MISSING "Exim (exim4) is not installed")
    set(transport_owner)
    if(EXISTS /usr/sbin/sendmail)
      execute_process(COMMAND dpkg-query -S /usr/sbin/sendmail
        OUTPUT_VARIABLE transport_owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REGEX REPLACE ":.*" "" transport_owner "${transport_owner}")
    endif()
    if(transport_owner)
      string(APPEND TVN_EXIM_MISSING ": this PC's mail transport is "
        "${transport_owner}, which conflicts with it as a package, and the "
        "set-up never removes one")
    else()
      string(APPEND TVN_EXIM_MISSING " (scripts/install_deps.sh installs "
        "exim4-daemon-light where no other mail transport is)")
    endif()
  endif()

  # Prometheus (TVN_PROMETHEUS_PROGRAM, TVN_PROMTOOL_PROGRAM) and its node
  # exporter (TVN_NODE_EXPORTER_PROGRAM), Debian's prometheus and
  # prometheus-node-exporter: the metrics file read by the real collector
  # and scraped with the shipped alert rules.
  set(TVN_PROMETHEUS_MISSING)
  find_program(TVN_PROMETHEUS_PROGRAM prometheus)
  find_program(TVN_PROMTOOL_PROGRAM promtool)
  find_program(TVN_NODE_EXPORTER_PROGRAM prometheus-node-exporter)
  if(NOT TVN_PROMETHEUS_PROGRAM OR NOT TVN_PROMTOOL_PROGRAM OR
     NOT TVN_NODE_EXPORTER_PROGRAM)
    string(CONCAT TVN_PROMETHEUS_MISSING "Prometheus or its node exporter "
      "is not installed (Debian's prometheus and prometheus-node-exporter: "
      "scripts/install_deps.sh prometheus)")
  endif()
endif()

# Chromium (TVN_CHROMIUM, Debian's chromium), headless, for the report
# page's test in a real browser.
if(NOT WIN32)
  set(TVN_CHROMIUM_MISSING)
  find_program(TVN_CHROMIUM chromium)
  if(NOT TVN_CHROMIUM)
    set(TVN_CHROMIUM_MISSING "chromium is not installed (scripts/install_deps.sh browser)")
  endif()
endif()

# wine64 (TVN_WINE_LOADER), for the tests of a Windows build whose
# toolchain file says its programs run under it (TVN_RUN_UNDER_WINE64):
# each runs through scripts/wine_run.sh in a private network namespace,
# with a Wine prefix of its own in the build directory.  Without it the
# tests are built, not run.
if(TVN_RUN_UNDER_WINE64)
  set(TVN_WINE_MISSING)
  find_program(TVN_WINE_LOADER wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(TVN_WINE_LOADER)
    set(CMAKE_CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/scripts/wine_run.sh ${CMAKE_BINARY_DIR}/wineprefix)
  else()
    set(TVN_WINE_MISSING "wine64 is not installed (/usr/lib/wine/wine64): "
      "the Windows tests are built, not run")
  endif()
endif()
