/*
 * Builds the Windows environment; now keeps its default, the steady clock.
 */
#include "service/service_client.h"

namespace kestrane {

ServiceEnvironment system_service_environment() {
  return {make_socket_transport, load_system_credentials, load_saved_networks,
          store_saved_networks};
}

}  // namespace kestrane
