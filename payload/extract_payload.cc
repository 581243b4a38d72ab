// Stand-in until the payload reader lands: no payload, no script.
#include "payload/extract_payload.h"

void ExtractPayload() {}
