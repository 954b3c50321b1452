/* A Node-API module that exports nothing: an addon built before the
 * fingerprint function existed, as the entry module sees it. */
#include <node_api.h>

static napi_value init(napi_env env, napi_value exports) {
    (void)env;
    return exports;
}

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
