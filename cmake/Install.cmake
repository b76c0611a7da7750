# cmake --install: the programs in bin (the programs look for what they ship relative to
# themselves, so the private folders are lib/kvt and share/kvt whatever the platform's libdir), the browse control's module and the pilot with its data in
# lib/kvt, shared files in share/kvt, and the desktop's menu entries, icons, MIME types and
# thumbnailer. The control and the drawing application register themselves for each user the
# first time a program needs them, as the other first-run settings are written.
include(GNUInstallDirs)

if(TARGET browser)
    install(TARGETS browser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_BINARY_DIR}/browser/quadrimg.bmp DESTINATION ${CMAKE_INSTALL_DATADIR}/kvt/browser)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/browser/help DESTINATION ${CMAKE_INSTALL_DATADIR}/kvt/browser)
    install(FILES ${PROJECT_SOURCE_DIR}/browser/desktop/kvt-picture-browser.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/browser/artwork/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME kvt-picture-browser.svg)
endif()
if(TARGET browse)
    install(TARGETS browse LIBRARY DESTINATION lib/kvt)
endif()
if(TARGET kvt)
    install(TARGETS kvt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET quarnel)
    install(TARGETS quarnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/browser/desktop/kvt-quarnel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
if(TARGET emblemo)
    # The pilot reads its data files beside itself.
    install(TARGETS emblemo RUNTIME DESTINATION lib/kvt/emblemo)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/emblemo/data/ DESTINATION lib/kvt/emblemo)
    install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
        execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink ../lib/kvt/emblemo/emblemo
            \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/emblemo)")
    install(FILES ${PROJECT_SOURCE_DIR}/browser/desktop/kvt-emblemo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kvt/samples
    PATTERN "*.sh" EXCLUDE PATTERN "README.md" EXCLUDE)
