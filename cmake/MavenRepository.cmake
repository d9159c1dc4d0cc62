# SPDX-License-Identifier: Apache-2.0
# Script (cmake -P): lays out one artifact as a Maven repository, ready to publish or to copy
# into a local repository: <repo>/<group path>/<artifact>/<version>/ holds <artifact>-<version>.pom,
# .jar, -sources.jar and -javadoc.jar, and <repo>/<group path>/<artifact>/maven-metadata.xml lists
# the version; every file has its .md5, .sha1, .sha256 and .sha512 beside it. The artifact's folder
# is made anew, so nothing of an earlier version or an earlier set lingers.
#   cmake -DREPO=<folder> -DGROUP=<groupId> -DARTIFACT=<artifactId> -DVERSION=<version>
#         -DPOM=<pom> -DJAR=<jar> -DSOURCES=<sources jar> -DJAVADOC=<javadoc jar>
#         -P MavenRepository.cmake
foreach(variable IN ITEMS REPO GROUP ARTIFACT VERSION POM JAR SOURCES JAVADOC)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "MavenRepository: ${variable} is not set")
  endif()
endforeach()

string(REPLACE "." "/" group_path ${GROUP})
set(artifact_dir ${REPO}/${group_path}/${ARTIFACT})
set(version_dir ${artifact_dir}/${VERSION})

# Writes FILE's checksums beside it, each as the bare hexadecimal sum, as repositories keep them.
function(write_checksums file)
  foreach(algorithm IN ITEMS MD5 SHA1 SHA256 SHA512)
    file(${algorithm} ${file} sum)
    string(TOLOWER ${algorithm} extension)
    file(WRITE ${file}.${extension} ${sum})
  endforeach()
endfunction()

file(REMOVE_RECURSE ${artifact_dir})
file(MAKE_DIRECTORY ${version_dir})
set(base ${version_dir}/${ARTIFACT}-${VERSION})
foreach(pair IN ITEMS "POM;.pom" "JAR;.jar" "SOURCES;-sources.jar" "JAVADOC;-javadoc.jar")
  list(GET pair 0 variable)
  list(GET pair 1 suffix)
  file(COPY_FILE ${${variable}} ${base}${suffix})
  write_checksums(${base}${suffix})
endforeach()

# The time stamp follows SOURCE_DATE_EPOCH when it is set, so a rebuild of the same sources
# makes the same metadata.
string(TIMESTAMP updated "%Y%m%d%H%M%S" UTC)
file(WRITE ${artifact_dir}/maven-metadata.xml
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<metadata>
  <groupId>${GROUP}</groupId>
  <artifactId>${ARTIFACT}</artifactId>
  <versioning>
    <latest>${VERSION}</latest>
    <release>${VERSION}</release>
    <versions>
      <version>${VERSION}</version>
    </versions>
    <lastUpdated>${updated}</lastUpdated>
  </versioning>
</metadata>
")
write_checksums(${artifact_dir}/maven-metadata.xml)
