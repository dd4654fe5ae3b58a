// The engine's reads of the advice list through the agent's context: the
// next complete leaf or group leader of a site, and a message's header
// bytes. Null arguments, and any failure while reading, answer false.
// Main thread only.
#pragma once

struct InspectorRemedonData;

// From data's index on, the first complete entry of a site whose site map
// is siteMap (relevant, when relevantOnly) that is a leaf or a group
// leader: its index, id and relevance go into data.
bool FRGetRemedonProperties(const void* siteMap, InspectorRemedonData* data, bool relevantOnly);
// The header size of data's message: its body offset minus its start.
bool FRGetRemedonHeaderSize(InspectorRemedonData* data);
// Reads that many bytes from the message's start into data's buffer.
bool FRGetRemedonHeaderData(InspectorRemedonData* data);
