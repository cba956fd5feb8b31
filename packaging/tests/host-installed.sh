# Hosts installed bundles with the native tests' own hosts (sourced by the install
# and package tests): they load through JUCE's VST3 and LV2 hosting, and their
# editors (under Xvfb) start the web view helper from inside each bundle. The page's
# storage goes to a scratch home, so the places that were installed to stay as they are.
#   host_installed VST3_BUNDLE LV2_BUNDLE SCRATCH_DIR BUILD_DIR
host_installed() {
  local vst3=$1 lv2=$2 scratch=$3 build=$4 ok=0
  source "$build/packaging/test-hosts.sh"
  local env=(env VANTOREL_VST3_BUNDLE="$vst3" VANTOREL_LV2_BUNDLE="$lv2" HOME="$scratch" XDG_DATA_HOME="$scratch/data"
             XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config")
  "${env[@]}" "$hosting_tests" --gtest_brief=1 --gtest_filter=-*HostSweep.* || ok=1
  "${env[@]}" xvfb-run -a -s "-screen 0 1920x1080x24" "$editor_tests" --gtest_brief=1 || ok=1
  return $ok
}
