// The fixed names of the agent's folders, files, file extensions and settings
// key prefix.
//
// Each is a process-wide constant pointer to a constant text, defined once in
// c/ReservedNames.cpp, so every user reads the same text. Names that begin
// with cRESERVED_MARKER ("__") are the agent's own in its storage, except those
// that begin with cRESERVED_EXCEPTION_PREFIX ("__ok"). The three extensions of
// the site data, preferences and profile files are the empty text.
#pragma once

// A const object at namespace scope has internal linkage by default; extern is what lets one
// definition serve every user, and the defining source must see these declarations or repeat
// extern, or the link fails. Each name is a pointer, so sizeof gives the pointer's size, not the
// text's length, and == compares addresses, not characters.
extern const char* const cRESERVED_SETTINGS_LOCATION;
extern const char* const cRESERVED_DIRECTORY_MODULE_STAGE;
extern const char* const cRESERVED_DIRECTORY_LIB;
extern const char* const cRESERVED_DIRECTORY_KDXLIB;
extern const char* const cRESERVED_DIRECTORY_INSPECT;
extern const char* const cRESERVED_DIRECTORY_NEW_INSPECT;
extern const char* const cRESERVED_FILENAME_ENGINE;
extern const char* const cRESERVED_DIRECTORY_DATA;
extern const char* const cRESERVED_DIRECTORY_GLOBAL;
extern const char* const cRESERVED_FILENAME_GLOBAL_OPTIONS;
extern const char* const cRESERVED_FILENAME_TEMPORARY_BITMAP;
extern const char* const cRESERVED_FILENAME_ACTION_MASTHEAD;
extern const char* const cRESERVED_FILENAME_RELAYLIST;
extern const char* const cRESERVED_FILENAME_REVOCATIONSTORE;
extern const char* const cRESERVED_FILENAME_REVOCATIONLIST;
extern const char* const cRESERVED_FILENAME_REVOCATIONDAT;
extern const char* const cRESERVED_DIRECTORY_LOGGING;
extern const char* const cRESERVED_FILENAME_FULL_REPORT_NEEDED;
extern const char* const cRESERVED_USAGE_DIRECTORY_STATISTICS;
extern const char* const cRESERVED_TECH_SUPPRT_SITE_NAME;
extern const char* const cRESERVED_SITE_ICONFILENAME;
extern const char* const cRESERVED_SITE_ICONFILENAME_SMALL;
extern const char* const cRESERVED_SITE_ICONFILENAME_LARGE;
extern const char* const cRESERVED_PROFILE_FILENAME;
extern const char* const cRESERVED_PROFILE_TEMPNAME;
extern const char* const cRESERVED_APPEND_FILENAME;
extern const char* const cRESERVED_CREATE_FILENAME;
extern const char* const cRESERVED_UIIMAGE_FILENAME;
extern const char* const cRESERVED_CERTIFICATES_FILENAME;
extern const char* const cRESERVED_DIRECTORY_DOWNLOAD;
extern const char* const cRESERVED_DIRECTORY_CACHE;
extern const char* const cRESERVED_DIRECTORY_COMPLIANCE_DOCS;
extern const char* const cRESERVED_DIRECTORY_LOCAL;
extern const char* const cRESERVED_DIRECTORY_NOTATIONS;
extern const char* const cRESERVED_DIRECTORY_GATHERING;
extern const char* const cRESERVED_SITE_FILELIST;
extern const char* const cRESERVED_SITE_FILELIST_NEW;
extern const char* const cRESERVED_SITE_MASTHEAD;
// StoragePath places "Masthead" and "masthead" in the same folder, so the two differ by case alone
// and stay separate files only where the file system distinguishes case.
extern const char* const cRESERVED_SITE_ALTERNATE_MASTHEAD;
extern const char* const cRESERVED_SITE_DELETED_STORE;
extern const char* const cRESERVED_SITE_SITEDATA;
extern const char* const cRESERVED_SITE_SITEDATATEMP;
extern const char* const cRESERVED_SITE_PROFILE;
extern const char* const cRESERVED_MARKER;
// This prefix itself begins with the marker, so testing the marker alone is not enough: "__Stage"
// is reserved, while "__okay" matches both and is not. StoragePath::IsReservedFileLocation ignores
// case here, so "__OKay" is exempt too.
extern const char* const cRESERVED_EXCEPTION_PREFIX;
extern const char* const cRESERVED_EXTENSION;
extern const char* const cRESERVED_EXTENSION_LONG;
extern const char* const cRESERVED_FILE_EXTENSION_TEXT;
extern const char* const cRESERVED_DELETE_PREFIX;
extern const char* const cRESERVED_FILE_EXTENSION_ADVICE_FILE;
extern const char* const cRESERVED_FILE_EXTENSION_ADVICE_POOL;
extern const char* const cRESERVED_FILE_EXTENSION_SITE_DEFINITION;
extern const char* const cRESERVED_FILE_EXTENSION_QUERIO_FILE;
// Log names are a date plus an extension, and StoragePath::GetDateFromNameInFileLocation reads the
// leading digits back: "20240307.log" gives 20240307, hence year 2024, month 3, day 7. An
// extension that began with a digit would run into that number and change the date.
extern const char* const cRESERVED_FILE_EXTENSION_SITE_LOG_FILE;
extern const char* const cRESERVED_FILE_EXTENSION_SITE_BACKUP_LOG_FILE;
// The temporary and the final notation file share a folder and a simple name, so only their
// extensions (".tmp" and ".dat") keep one from landing on the other.
extern const char* const cRESERVED_FILE_EXTENSION_NOTATION_TEMP;
extern const char* const cRESERVED_FILE_EXTENSION_NOTATION;
extern const char* const cRESERVED_FILE_EXTENSION_DLL;
extern const char* const cRESERVED_FILE_EXTENSION_SITE_DATA;
extern const char* const cRESERVED_FILE_EXTENSION_PREFERENCES;
extern const char* const cRESERVED_FILE_EXTENSION_PROFILE;
