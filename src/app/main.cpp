// The process entry of the Velmor desktop shell.
#include <curl/curl.h>

#include "startup/home_env.hpp"
#include "startup/panic_hook.hpp"
#include "startup/proxy_env.hpp"
#include "startup/run.hpp"

int main(int argc, char **argv)
{
    velmor::startup::install_panic_hook();
    // Before any other thread exists: loopback addresses never go through a proxy, for the shell's
    // own HTTP clients and for the engine, which inherits both variables.
    velmor::startup::ensure_loopback_no_proxy("NO_PROXY");
    velmor::startup::ensure_loopback_no_proxy("no_proxy");
    velmor::startup::ensure_usable_home();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    velmor::startup::run(argc, argv);
}
