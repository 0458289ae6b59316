#pragma once

#include <QString>

// The app's folder holds chats, images and documents that only their owner may read: folders
// are 0700 and files 0600, whoever creates them (our own writes, SQLite, Qt's copies).
namespace vellicor::privatefiles {

// From now on, files and folders this process creates are private to the user (umask 077).
void restrictNewFiles();

// Makes path readable and writable by its owner only: 0700 for a folder, 0600 for a file.
// Symbolic links are left alone. Returns false when the mode could not be changed.
bool makePrivate(const QString& path);

// restrictNewFiles, then tightens folder, every folder under it and every file in them. The
// Models folder, whose files the user put there themselves, and symbolic links are left alone.
void secureFolder(const QString& folder);

} // namespace vellicor::privatefiles
