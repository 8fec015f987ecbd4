# Run by cpack on its staging tree just before it packs it: the directories
# there were made under the umask of whoever packages (0700 or 0775 ones are
# common), and Debian wants every directory of a package at 0755.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
