#pragma once
// Sample reading and the sample cache lookup (control side: file I/O and allocation).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "banks/DecodedSampleBuffer.h"
#include "banks/Sf2Records.h"

// The 16-bit mono data of sample header h of a SoundFont file, read straight from the file.
// Empty (with the reason) when the header has fewer than 3 points, the file does not open,
// or the data runs past the end of the file (checked before anything is allocated).
SampleRef readSf2Sample(const std::string& path, int64_t sampleDataOffset, const Sf2Shdr& h,
                        std::string* reason = nullptr);

// A whole FLAC file as a buffer: mono in both channels, the first two channels otherwise.
SampleRef decodeFlacSample(const std::string& path, std::string* reason = nullptr);

// The cache key of a file sample: the file name after the last "/" or "\".
std::string fileSampleName(const std::string& sampleText);

// The one lookup of every sample text: "@SF2:<bank>:<sample>" references resolve against
// banks, anything else is a FLAC file in jsonDir + "/Samples/". Successes are cached under
// their key; a failure leaves the cache unchanged and says why in failure (with the path).
SampleRef loadOrGetSample(const std::string& sampleText, const std::string& jsonDir,
                          const std::vector<std::shared_ptr<Sf2BankFileEntry>>& banks,
                          std::map<std::string, SampleRef>& cache, std::string* failure);
