# Programs some tests need beyond the toolchain, GoogleTest and Qt, found
# once for every folder.  A missing one is not an error: the tests that need
# it register with tvn_skipped_test() and say why.  Each sets TVN_<NAME>_*
# to what was found, or TVN_<NAME>_MISSING to the reason.

# Exim (Debian's exim4), for the report mail against a real mail server.
# It conflicts with every other mail transport as a package, so the set-up
# (scripts/install_deps.sh) leaves it out where another one is installed.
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
