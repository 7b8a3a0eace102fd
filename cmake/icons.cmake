# The icon set of each edition, embedded into the desktop library as
# icon_<edition>_<size> (edition: player or studio).
foreach(size 16 24 32 48 64 128 256 512)
  quillet_embed(quillet_desktop icon_player_${size} ${CMAKE_SOURCE_DIR}/data/icons/quillet-${size}.png)
  quillet_embed(quillet_desktop icon_studio_${size} ${CMAKE_SOURCE_DIR}/data/icons/quillet-studio-${size}.png)
endforeach()
