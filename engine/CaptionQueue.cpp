#include "CaptionQueue.h"

namespace engine {

TCaptionQueue CaptionQueue;

} // namespace engine
