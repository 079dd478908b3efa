// Placeholder until the agent log lands: the log back end's storage.
#include <easylogging++.h>
INITIALIZE_EASYLOGGINGPP
