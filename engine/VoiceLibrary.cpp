/*
 * Exchanges the index members by swap, so the time under the mutex does not grow with the index.
 */
#include "engine/VoiceLibrary.h"

namespace veldrun {

void VoiceLibrary::swapIndex(ManifestIndexMaps& maps) {
    manifestVoices.swap(maps.voices);
    manifestPathByKey.swap(maps.manifestPathByKey);
    manifestKeys.swap(maps.manifestKeys);
    technicalTransposeByManifest.swap(maps.technicalTransposeByManifest);
    drumNoteOffsetByKey.swap(maps.drumNoteOffsetByKey);
}

}  // namespace veldrun
