# The Ansible collection pexu.fleet, in ansible/: its galaxy.yml must carry
# the project's version, and an install puts the collection where Debian's
# ansible-core looks for collections,
# share/ansible/collections/ansible_collections/pexu/fleet, in the install
# component pexu_fleet (which a plain install includes). The release builds
# its tarball with ansible-galaxy (scripts/release.sh).

set(PEXU_COLLECTION_DIR "${PROJECT_SOURCE_DIR}/ansible")
set(pexu_galaxy_yml "${PEXU_COLLECTION_DIR}/galaxy.yml")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pexu_galaxy_yml}")
file(STRINGS "${pexu_galaxy_yml}" pexu_collection_version REGEX "^version:")
if(NOT pexu_collection_version STREQUAL "version: ${PROJECT_VERSION}")
  message(FATAL_ERROR "ansible/galaxy.yml's version is not ${PROJECT_VERSION}: "
                      "${pexu_collection_version}")
endif()

# The files ansible-galaxy would pack (galaxy.yml's build_ignore left out).
install(DIRECTORY "${PEXU_COLLECTION_DIR}/"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections/pexu/fleet"
        COMPONENT pexu_fleet
        PATTERN "__pycache__" EXCLUDE
        PATTERN "*.pyc" EXCLUDE
        PATTERN "*.tar.gz" EXCLUDE
        PATTERN ".ansible" EXCLUDE
        PATTERN ".cache" EXCLUDE)
