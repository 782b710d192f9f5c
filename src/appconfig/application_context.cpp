/*
 * Gathers references to the three tables on the first call, copying none.
 */
#include "appconfig/application_context.h"

namespace kavrel {

const ApplicationContext& application_context() {
    static const ApplicationContext context{app_config(), permission_table(), embedded_assets()};
    return context;
}

}  // namespace kavrel
